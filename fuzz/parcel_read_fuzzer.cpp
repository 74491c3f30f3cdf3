// Reads every element kind from a parcel built from arbitrary bytes and objects.
//
// Input: u8 mode (bit 0: the parcel comes from AParcel_unmarshal of a raw block, else from a
// recipe with objects), the parcel, then a list of reads (fuzz::ParcelRead, some followed by an
// argument) applied in order.
//
// Oracles, besides the sanitizers: an allocator is never asked for more elements than the
// remaining data could hold; every value read survives a write and a second read unchanged (so a
// string read is valid UTF-8); a failed read hands out no binder and no descriptor; a descriptor
// read is open; marshal then unmarshal keeps the bytes; no descriptor, binder or proxy outlives
// the input.
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_objects.h"
#include "input_layouts.h"
#include "parcel_recipe.h"
#include "scripted_connection.h"

namespace {

using fuzz::fail;

// Bytes left after the current position.
int64_t remainingOf(const AParcel* parcel) {
  // The size is widened to 64 bits before the subtraction, so the bound checks built on this
  // result cannot overflow.
  return static_cast<int64_t>(AParcel_getDataSize(parcel)) - AParcel_getDataPosition(parcel);
}

// Values compare by their bytes, so that a NaN read back equals itself.
template <typename T>
bool sameBytes(const T& a, const T& b) {
  // This is stricter than == for floating point: 0.0 and -0.0 differ in their bytes, so a lost
  // sign fails too.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}
// Compares sizes first, so the second vector is not read past its end, and skips memcmp for empty
// vectors, whose data() may be null. It cannot serve std::vector<bool>, which has no data(), so
// the bool array case compares with != instead.
template <typename T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}
// The generic overload would compare the string objects themselves, pointers included, so equal
// texts could differ. Being a non-template, this one wins for strings.
bool sameBytes(const std::string& a, const std::string& b) {
  return a == b;
}
// Preferred over the vector template for the same reason: the elements hold pointers, so their raw
// bytes say nothing about the text.
bool sameBytes(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a == b;
}

// Writes `value` into a fresh parcel, reads it back, and fails the input unless both succeed
// and give the same value.
template <typename T, typename Write, typename Read>
void expectRoundTrip(const T& value, Write write, Read read, const char* what) {
  ndk::ScopedAParcel scratch(AParcel_create());
  // A refused write counts as a failure: a value that could be read must also be writable.
  if (write(scratch.get(), value) != STATUS_OK) fail(what);
  // Writing leaves the position at the end, so without the rewind the read would find nothing.
  if (AParcel_setDataPosition(scratch.get(), 0) != STATUS_OK) fail(what);
  T again{};
  if (read(scratch.get(), &again) != STATUS_OK || !sameBytes(again, value)) fail(what);
}

// Reads one value and, if that works, sends it through the round trip. A failed read is no
// finding, because arbitrary bytes may simply run out. The lambda adapts the by-value write
// function to the const reference that expectRoundTrip passes.
template <typename T>
void readScalar(const AParcel* parcel, binder_status_t (*read)(const AParcel*, T*),
                binder_status_t (*write)(AParcel*, T), const char* what) {
  T value{};
  if (read(parcel, &value) != STATUS_OK) return;
  expectRoundTrip(
      value, [write](AParcel* p, const T& v) { return write(p, v); }, read, what);
}

// The destination of an array read: the parcel's remaining bytes before the read (to bound the
// allocator), whether the allocator refuses, and what it was given.
template <typename T>
struct ArrayTarget {
  // Measured before the read starts, so it still includes the 4-byte length word that size()
  // subtracts.
  int64_t remaining = 0;
  size_t minWireSize = 1;  // bytes an element takes in the parcel at the least
  bool refuse = false;
  // Set when the parcel holds a null array; `values` then stays empty, so only this flag tells
  // null from an empty array.
  bool null = false;
  std::vector<T> values;

  // The allocator step shared by typed and bool arrays. With 20 bytes remaining and a minWireSize
  // of 4, 16 bytes are left after the length word, so a length of 4 passes and 5 (20 > 16) fails
  // the input.
  bool size(int32_t length) {
    // The product is taken in 64 bits, since a large length times 8 would overflow an int32_t. The
    // check comes before the refusal, so refusing reads are held to the bound as well.
    if (length >= 0 &&
        static_cast<int64_t>(length) * static_cast<int64_t>(minWireSize) > remaining - 4) {
      fail("array allocator asked for more elements than the parcel holds");
    }
    if (refuse) return false;
    // A negative length announces a null array. It is accepted without allocating.
    if (length < 0) {
      null = true;
      return true;
    }
    values.assign(static_cast<size_t>(length), T{});
    return true;
  }
};

// Bridges the C callback to ArrayTarget: `arrayData` is the target that readTyped passed in, and
// the pointer handed out points into its vector. That vector must not be resized until the read is
// over.
template <typename T>
bool typedAllocator(void* arrayData, int32_t length, T** out) {
  auto* target = static_cast<ArrayTarget<T>*>(arrayData);
  // On refusal `*out` is left unwritten, and the read is expected to end with an error.
  if (!target->size(length)) return false;
  *out = target->null ? nullptr : target->values.data();
  return true;
}

// The common signature of the typed array reads, which lets one template drive all of them.
template <typename T>
using TypedRead = binder_status_t (*)(const AParcel*, void*, bool (*)(void*, int32_t, T**));
template <typename T>
using TypedWrite = binder_status_t (*)(AParcel*, const T*, int32_t);

// Prepares the target and starts the read. The fields must be set first, because the allocator
// uses them while the read is running, and `remaining` must be taken before the read moves the
// position.
template <typename T>
binder_status_t readTyped(const AParcel* parcel, TypedRead<T> read, size_t minWireSize, bool refuse,
                          ArrayTarget<T>* target) {
  target->remaining = remainingOf(parcel);
  target->minWireSize = minWireSize;
  target->refuse = refuse;
  return read(parcel, target, typedAllocator<T>);
}

// Takes one flag from the input to decide whether the allocator refuses, then reads and
// round-trips the array. Refused, failed and null reads all stop early; a null array is left out
// because its empty `values` would be written as an empty array.
template <typename T>
void readTypedArray(fuzz::ByteReader& in, const AParcel* parcel, TypedRead<T> read,
                    TypedWrite<T> write, size_t minWireSize, const char* what) {
  ArrayTarget<T> target;
  if (readTyped(parcel, read, minWireSize, in.flag(), &target) != STATUS_OK || target.null) {
    return;
  }
  expectRoundTrip(
      target.values,
      [write](AParcel* p, const std::vector<T>& v) {
        return write(p, v.data(), static_cast<int32_t>(v.size()));
      },
      [read, minWireSize](const AParcel* p, std::vector<T>* v) {
        // The second read uses a fresh target that does not refuse, so the allocator bound is
        // checked again, this time against the scratch parcel.
        ArrayTarget<T> again;
        binder_status_t status = readTyped(p, read, minWireSize, false, &again);
        *v = again.values;
        return status;
      },
      what);
}

// Bools are set one by one through a setter.
bool boolAllocator(void* arrayData, int32_t length) {
  // minWireSize keeps its default of 1 here, so the bound is one bool per byte after the length
  // word.
  return static_cast<ArrayTarget<bool>*>(arrayData)->size(length);
}
void boolSetter(void* arrayData, size_t index, bool value) {
  auto* target = static_cast<ArrayTarget<bool>*>(arrayData);
  // operator[] does not check its index, so a bad one has to be caught before the write. After a
  // null array `values` is empty and any index fails.
  if (index >= target->values.size()) fail("bool setter index out of range");
  target->values[index] = value;
}
// Used for writing, where `arrayData` is the plain vector and not an ArrayTarget. An index out of
// range makes at() throw.
bool boolGetter(const void* arrayData, size_t index) {
  return static_cast<const std::vector<bool>*>(arrayData)->at(index);
}
// Reads a bool array through the allocator and setter. `out` is filled even if the read fails, so
// callers look at the status first. A null array is turned into STATUS_UNEXPECTED_NULL, which lets
// one status check cover both outcomes.
binder_status_t readBools(const AParcel* parcel, bool refuse, std::vector<bool>* out) {
  ArrayTarget<bool> target;
  target.remaining = remainingOf(parcel);
  target.refuse = refuse;
  binder_status_t status = AParcel_readBoolArray(parcel, &target, boolAllocator, boolSetter);
  *out = target.values;
  if (status == STATUS_OK && target.null) return STATUS_UNEXPECTED_NULL;
  return status;
}

// What stringAllocator shares with readText during one string read.
struct StringTarget {
  int64_t remaining = 0;
  bool refuse = false;
  bool null = false;
  std::string text;  // with the NUL the allocator made room for
};

// Checks and makes room for one string. With 12 bytes remaining, 8 follow the length word, which
// is 4 UTF-16 units or at most 12 UTF-8 bytes, so a length of 13 with the terminator passes and 14
// fails.
bool stringAllocator(void* stringData, int32_t length, char** buffer) {
  auto* target = static_cast<StringTarget*>(stringData);
  // A UTF-16 unit (2 bytes) becomes at most 3 UTF-8 bytes; the length counts the terminator.
  if (length > 0 && static_cast<int64_t>(length) - 1 > (target->remaining - 4) / 2 * 3) {
    fail("string allocator asked for more than the parcel holds");
  }
  // Refusing comes after the bound check, so an oversized request is caught even when no memory
  // would be given.
  if (target->refuse) return false;
  if (length < 0) {
    target->null = true;
    *buffer = nullptr;
    return true;
  }
  // An empty string still needs 1 byte for its NUL, so zero is not a valid request; null strings
  // come as a negative length.
  if (length == 0) fail("string allocator asked for no room at all");
  // The filler is deliberately not zero: readText can then tell that the read itself wrote the
  // final NUL.
  target->text.assign(static_cast<size_t>(length), '\x7f');
  *buffer = &target->text[0];
  return true;
}

// Reads a string; STATUS_UNEXPECTED_NULL stands for a null string in the result.
binder_status_t readText(const AParcel* parcel, bool refuse, std::string* out) {
  StringTarget target;
  target.remaining = remainingOf(parcel);
  target.refuse = refuse;
  binder_status_t status = AParcel_readString(parcel, &target, stringAllocator);
  if (status != STATUS_OK) return status;
  if (target.null) return STATUS_UNEXPECTED_NULL;
  if (target.text.back() != '\0') fail("string read without its NUL");
  // Drops the terminator but keeps any NUL inside the text, because the length is given
  // explicitly. The result has the length that AParcel_writeString expects.
  out->assign(target.text.data(), target.text.size() - 1);
  return STATUS_OK;
}

// State for one string array read. `values` and `nulls` run in parallel, one entry per element,
// and both are sized by stringArrayAllocator before any element arrives.
struct StringArrayTarget {
  int64_t total = 0;  // data size, a loose bound for each element
  int64_t remaining = 0;
  bool refuse = false;
  bool null = false;
  std::vector<std::string> values;
  std::vector<bool> nulls;
};

bool stringArrayAllocator(void* arrayData, int32_t length) {
  auto* target = static_cast<StringArrayTarget*>(arrayData);
  // Every element takes at least its length word.
  if (length >= 0 && static_cast<int64_t>(length) * 4 > target->remaining - 4) {
    fail("string array allocator asked for more elements than the parcel holds");
  }
  if (target->refuse) return false;
  if (length < 0) {
    target->null = true;
    return true;
  }
  target->values.assign(static_cast<size_t>(length), std::string());
  target->nulls.assign(static_cast<size_t>(length), false);
  return true;
}

// Makes room for a single element inside `values`. The outer vector keeps its size from here on,
// so the buffer pointer stays valid while the element is copied in.
bool stringArrayElementAllocator(void* arrayData, size_t index, int32_t length, char** buffer) {
  auto* target = static_cast<StringArrayTarget*>(arrayData);
  if (index >= target->values.size()) fail("string array element index out of range");
  // The position is not known inside this callback, so the whole data size serves as the limit.
  // For 40 bytes of data that allows 60 bytes of text, a length of 61 with the terminator.
  if (length > 0 && static_cast<int64_t>(length) - 1 > target->total / 2 * 3) {
    fail("string array element larger than the parcel");
  }
  if (length < 0) {
    // An untouched string would look the same as an element that was skipped, so null is recorded
    // separately.
    target->nulls[index] = true;
    *buffer = nullptr;
    return true;
  }
  if (length == 0) fail("string array element allocator asked for no room at all");
  target->values[index].assign(static_cast<size_t>(length), '\0');
  *buffer = &target->values[index][0];
  return true;
}

// Supplies elements for writing from a plain vector of strings. The reported length leaves out the
// NUL, and the pointer stays owned by the vector. Null elements do not occur, since readStrings
// stops at them.
const char* stringArrayGetter(const void* arrayData, size_t index, int32_t* outLength) {
  const auto* strings = static_cast<const std::vector<std::string>*>(arrayData);
  *outLength = static_cast<int32_t>(strings->at(index).size());
  return strings->at(index).data();
}

// Reads a string array and strips the terminators. A null array or a null element gives
// STATUS_UNEXPECTED_NULL; in the latter case `out` may already hold the elements before it, so
// callers use it only after STATUS_OK.
binder_status_t readStrings(const AParcel* parcel, bool refuse, std::vector<std::string>* out) {
  StringArrayTarget target;
  target.total = AParcel_getDataSize(parcel);
  target.remaining = remainingOf(parcel);
  target.refuse = refuse;
  binder_status_t status =
      AParcel_readStringArray(parcel, &target, stringArrayAllocator, stringArrayElementAllocator);
  if (status != STATUS_OK) return status;
  if (target.null) return STATUS_UNEXPECTED_NULL;
  out->clear();
  for (size_t i = 0; i < target.values.size(); ++i) {
    // A null element has no place in the round trip; an empty one does.
    if (target.nulls[i]) return STATUS_UNEXPECTED_NULL;
    const std::string& element = target.values[i];
    // An element that is not null but never got a buffer is still empty here, and fails too.
    if (element.empty() || element.back() != '\0') fail("string array element without its NUL");
    out->push_back(element.substr(0, element.size() - 1));
  }
  return STATUS_OK;
}

// State for a parcelable array read in which each element is taken to be one int32.
struct ParcelableTarget {
  bool refuse = false;
  std::vector<int32_t> values;
};

bool parcelableAllocator(void* arrayData, int32_t length) {
  auto* target = static_cast<ParcelableTarget*>(arrayData);
  // An element may take no bytes at all, so only the harness's own cap applies here.
  if (target->refuse || length < 0 || length > (1 << 16)) return false;
  target->values.assign(static_cast<size_t>(length), 0);
  return true;
}

// Reads one element from the parcel's current position. The array may be longer than the data, so
// running out is normal, and the status is returned to end the read.
binder_status_t parcelableElement(const AParcel* parcel, void* arrayData, size_t index) {
  auto* target = static_cast<ParcelableTarget*>(arrayData);
  if (index >= target->values.size()) fail("parcelable element index out of range");
  return AParcel_readInt32(parcel, &target->values[index]);
}

// Runs one read chosen by an input byte, taking any further arguments from `in` as it goes. The
// parcel's position carries over from call to call, even after a failed read, so the order of
// operations decides which bytes each one sees.
void readOne(fuzz::ByteReader& in, const AParcel* parcel) {
  using Op = fuzz::ParcelRead;
  Op op = static_cast<Op>(in.u8() % static_cast<uint8_t>(Op::kCount));
  switch (op) {
    case Op::kBool:
      readScalar<bool>(parcel, AParcel_readBool, AParcel_writeBool, "bool round trip");
      break;
    case Op::kByte:
      readScalar<int8_t>(parcel, AParcel_readByte, AParcel_writeByte, "byte round trip");
      break;
    case Op::kChar:
      readScalar<char16_t>(parcel, AParcel_readChar, AParcel_writeChar, "char round trip");
      break;
    case Op::kInt32:
      readScalar<int32_t>(parcel, AParcel_readInt32, AParcel_writeInt32, "int32 round trip");
      break;
    case Op::kUint32:
      readScalar<uint32_t>(parcel, AParcel_readUint32, AParcel_writeUint32, "uint32 round trip");
      break;
    case Op::kInt64:
      readScalar<int64_t>(parcel, AParcel_readInt64, AParcel_writeInt64, "int64 round trip");
      break;
    case Op::kUint64:
      readScalar<uint64_t>(parcel, AParcel_readUint64, AParcel_writeUint64, "uint64 round trip");
      break;
    case Op::kFloat:
      readScalar<float>(parcel, AParcel_readFloat, AParcel_writeFloat, "float round trip");
      break;
    case Op::kDouble:
      readScalar<double>(parcel, AParcel_readDouble, AParcel_writeDouble, "double round trip");
      break;
    case Op::kString: {
      std::string text;
      // The flag is consumed even if the read then fails, which keeps the layout of the following
      // operations independent of the result.
      if (readText(parcel, in.flag(), &text) != STATUS_OK) break;
      expectRoundTrip(
          text,
          [](AParcel* p, const std::string& s) {
            return AParcel_writeString(p, s.data(), static_cast<int32_t>(s.size()));
          },
          [](const AParcel* p, std::string* s) { return readText(p, false, s); },
          "string round trip (a read gave invalid UTF-8?)");
      break;
    }
    case Op::kStrongBinder: {
      // Starts as null, so that a non-null pointer after a failed read can only have come from
      // that read.
      AIBinder* binder = nullptr;
      if (AParcel_readStrongBinder(parcel, &binder) != STATUS_OK && binder != nullptr) {
        fail("failed binder read handed out a binder");
      }
      if (binder != nullptr && AIBinder_debugGetRefCount(binder) < 1) {
        fail("binder read without a reference");
      }
      // A successful read hands over a strong reference. Without this release the baseline check
      // at the end would count the binder as leaked.
      AIBinder_decStrong(binder);
      break;
    }
    case Op::kFileDescriptor: {
      int fd = -1;
      binder_status_t status = AParcel_readParcelFileDescriptor(parcel, &fd);
      if (status != STATUS_OK && fd >= 0) fail("failed descriptor read handed out a descriptor");
      // Success with a negative descriptor is how a null one arrives, so it is neither checked nor
      // closed.
      if (status == STATUS_OK && fd >= 0) {
        if (fcntl(fd, F_GETFD) < 0) fail("descriptor read is not open");
        close(fd);
      }
      break;
    }
    case Op::kStatusHeader: {
      AStatus* status = nullptr;
      if (AParcel_readStatusHeader(parcel, &status) == STATUS_OK) {
        if (status == nullptr) fail("status header read gave no status");
        if (AStatus_getMessage(status) == nullptr) fail("status without a message");
      }
      // The status belongs to the caller, so it is deleted after its message has been looked at.
      AStatus_delete(status);
      break;
    }
    case Op::kBoolArray: {
      std::vector<bool> bools;
      if (readBools(parcel, in.flag(), &bools) != STATUS_OK) break;
      ndk::ScopedAParcel scratch(AParcel_create());
      std::vector<bool> again;
      // The conditions run in order and stop at the first failure: write, rewind, read back,
      // compare. `&bools` is the vector that boolGetter casts back to.
      if (AParcel_writeBoolArray(scratch.get(), &bools, static_cast<int32_t>(bools.size()),
                                 boolGetter) != STATUS_OK ||
          AParcel_setDataPosition(scratch.get(), 0) != STATUS_OK ||
          readBools(scratch.get(), false, &again) != STATUS_OK || again != bools) {
        fail("bool array round trip");
      }
      break;
    }
    case Op::kByteArray:
      readTypedArray<int8_t>(in, parcel, AParcel_readByteArray, AParcel_writeByteArray, 1,
                             "byte array round trip");
      break;
    case Op::kCharArray:
      // An element is counted at 2 bytes, the least it could take. If the parcel stores it wider,
      // the bound is only looser.
      readTypedArray<char16_t>(in, parcel, AParcel_readCharArray, AParcel_writeCharArray, 2,
                               "char array round trip");
      break;
    case Op::kInt32Array:
      readTypedArray<int32_t>(in, parcel, AParcel_readInt32Array, AParcel_writeInt32Array, 4,
                              "int32 array round trip");
      break;
    case Op::kUint32Array:
      readTypedArray<uint32_t>(in, parcel, AParcel_readUint32Array, AParcel_writeUint32Array, 4,
                               "uint32 array round trip");
      break;
    case Op::kInt64Array:
      readTypedArray<int64_t>(in, parcel, AParcel_readInt64Array, AParcel_writeInt64Array, 8,
                              "int64 array round trip");
      break;
    case Op::kUint64Array:
      readTypedArray<uint64_t>(in, parcel, AParcel_readUint64Array, AParcel_writeUint64Array, 8,
                               "uint64 array round trip");
      break;
    case Op::kFloatArray:
      readTypedArray<float>(in, parcel, AParcel_readFloatArray, AParcel_writeFloatArray, 4,
                            "float array round trip");
      break;
    case Op::kDoubleArray:
      readTypedArray<double>(in, parcel, AParcel_readDoubleArray, AParcel_writeDoubleArray, 8,
                             "double array round trip");
      break;
    case Op::kStringArray: {
      std::vector<std::string> strings;
      if (readStrings(parcel, in.flag(), &strings) != STATUS_OK) break;
      expectRoundTrip(
          strings,
          [](AParcel* p, const std::vector<std::string>& v) {
            // The vector's address travels through the C interface as the opaque pointer that
            // stringArrayGetter casts back.
            return AParcel_writeStringArray(p, &v, static_cast<int32_t>(v.size()),
                                            stringArrayGetter);
          },
          [](const AParcel* p, std::vector<std::string>* v) { return readStrings(p, false, v); },
          "string array round trip");
      break;
    }
    // There is no round trip here: the status is ignored, and only the checks inside the callbacks
    // and the sanitizers apply.
    case Op::kParcelableArray: {
      ParcelableTarget target;
      target.refuse = in.flag();
      (void)AParcel_readParcelableArray(parcel, &target, parcelableAllocator, parcelableElement);
      break;
    }
    case Op::kSetPosition: {
      // Any int32 is tried, including positions past the end or in the middle of a value. Later
      // reads continue from wherever this leaves the parcel, so the same bytes or object can be
      // read more than once.
      int32_t position = in.i32();
      binder_status_t status = AParcel_setDataPosition(parcel, position);
      if (position < 0 && status == STATUS_OK) fail("negative position accepted");
      break;
    }
    // Not reached, because the operation is reduced modulo kCount; the label keeps every
    // enumerator covered.
    case Op::kCount:
      break;
  }
  if (AParcel_getDataPosition(parcel) < 0) fail("negative data position");
}

// Copies the parcel's bytes out, into a second parcel and out again, and compares the two copies.
// A parcel that refuses to be marshalled is skipped.
void expectMarshalRoundTrip(const AParcel* parcel) {
  int32_t size = AParcel_getDataSize(parcel);
  // Must come before the cast below, which would turn a negative size into an enormous allocation.
  if (size < 0) fail("negative data size");
  std::vector<uint8_t> first(static_cast<size_t>(size));
  if (AParcel_marshal(parcel, first.data(), 0, first.size()) != STATUS_OK) return;  // objects
  ndk::ScopedAParcel copy(AParcel_create());
  if (AParcel_unmarshal(copy.get(), first.data(), first.size()) != STATUS_OK) {
    fail("unmarshal refused marshalled bytes");
  }
  std::vector<uint8_t> second(first.size());
  if (AParcel_getDataSize(copy.get()) != size ||
      AParcel_marshal(copy.get(), second.data(), 0, second.size()) != STATUS_OK ||
      first != second) {
    fail("marshal round trip changed the bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  // Taken before any object is made, so that whatever the input leaves behind shows up as a
  // difference.
  fuzz::ResourceBaseline baseline;
  auto connection = std::make_shared<fuzz::ScriptedConnection>("fuzz.IObject");
  {
    // Declared before the parcel and therefore destroyed after it. The inner scope ends before the
    // baseline is compared, so everything the input owns is gone by then.
    fuzz::StandardObjects objects;
    objects.connection = connection;
    ndk::ScopedAParcel parcel(AParcel_create());
    if ((in.u8() & 1) != 0) {
      std::vector<uint8_t> raw = in.block();
      (void)AParcel_unmarshal(parcel.get(), raw.data(), raw.size());
    } else {
      fuzz::ParcelRecipe recipe = fuzz::ParcelRecipe::read(in);
      (void)fuzz::buildParcel(recipe, objects, parcel.get());
    }
    // Runs before the reads, on the parcel as it was built.
    expectMarshalRoundTrip(parcel.get());
    // At most 64 reads bound the time one input can take; the loop also ends once the input is
    // used up.
    for (int i = 0; i < 64 && !in.empty(); ++i) readOne(in, parcel.get());
  }
  baseline.expectUnchanged("parcel_read", connection.get());
  return 0;
}
