// Array items: int32 element count (-1 for a null array), then the elements. Bytes are packed
// and the whole array is padded to 4; char16_t and bool elements are widened to int32 each;
// strings and parcelables follow one another as their own items.
//
// Every count read from a parcel is checked against the data that remains before an allocator
// is asked for memory, so a hostile count cannot make us allocate more than the parcel holds.
#include <cstring>
#include <string>
#include <type_traits>

#include "parcel_cursor.h"
#include "parcel_string.h"

namespace binder_host {
namespace {

// Restores the position of a failed read.
class ReadScope {
 public:
  // Dereferences the parcel at once, so each reader checks it for null before it makes a scope.
  explicit ReadScope(const AParcel* parcel) : parcel_(parcel), start_(parcel->position) {}
  binder_status_t finish(binder_status_t status) {
    // Only the position goes back. Whatever an allocator, setter or element reader has already
    // done to the caller's array stays done. On success the position remains where the last read
    // left it.
    if (status != STATUS_OK) parcel_->position = start_;
    return status;
  }

 private:
  const AParcel* parcel_;
  size_t start_;
};

binder_status_t writeLength(AParcel* parcel, int32_t length) {
  return writeRaw(parcel, &length, sizeof(length));
}

// Checks a length given to a write function. Sets *isNull for the null array.
binder_status_t checkWriteLength(const void* data, int32_t length, bool* isNull) {
  *isNull = length == -1;
  // -1 passes here whatever the data pointer is, since the null array has no elements to look at.
  if (length < -1) return STATUS_BAD_VALUE;
  // A null pointer with length 0 is accepted and gives an empty array, which is distinct from the
  // null array on the wire: count 0 instead of -1.
  if (length > 0 && data == nullptr) return STATUS_BAD_VALUE;
  return STATUS_OK;
}

// Reads an element count and checks that `minWireSize` bytes per element remain. *isNull is set
// for the null array (count -1).
binder_status_t readLength(const AParcel* parcel, size_t minWireSize, int32_t* length,
                           bool* isNull) {
  // This moves the position past the count, and no failure below moves it back; the public readers
  // do that through ReadScope::finish.
  binder_status_t status = readRaw(parcel, length, sizeof(*length));
  if (status != STATUS_OK) return status;
  *isNull = *length == -1;
  if (*length < -1) return STATUS_BAD_VALUE;
  // The count is already consumed, so remaining() covers the elements alone. Dividing avoids a
  // product that could overflow: with 20 bytes left and 8-byte elements, 20 / 8 = 2, so a count of
  // 3 is refused. The padding is not considered here; readInPlace checks that.
  if (*length > 0 && static_cast<size_t>(*length) > remaining(parcel) / minWireSize) {
    return STATUS_BAD_VALUE;
  }
  return STATUS_OK;
}

// T is the element type in memory; Wire its form in the parcel (the same, or int32 when widened).
template <typename T, typename Wire>
binder_status_t writeArray(AParcel* parcel, const T* data, int32_t length) {
  // Both paths below put the same bytes in the parcel; they differ only in how room is made. A
  // failure on either one leaves the position where it was.
  if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
  bool isNull = false;
  binder_status_t status = checkWriteLength(data, length, &isNull);
  if (status != STATUS_OK) return status;
  if (isNull) return writeLength(parcel, -1);
  size_t count = static_cast<size_t>(length);
  // Bounding the count first keeps count * sizeof(Wire) plus the count word within kMaxParcelSize,
  // so the size computed below cannot wrap.
  if (count > (kMaxParcelSize - sizeof(int32_t)) / sizeof(Wire)) return STATUS_NO_MEMORY;
  if constexpr (std::is_same_v<T, Wire>) {
    // A parcel that still reads a view, or whose position is not at the end, takes the reserve
    // path instead. That path copies the view into owned data and releases objects that the new
    // bytes overwrite, which a plain append never has to do.
    if (parcel->view == nullptr && parcel->position == parcel->data.size()) {
      // Appending at the end: the count, then the elements copied straight in as one block,
      // without zero-filling the room first (a byte array of 1 MB is a hot path).
      size_t start = parcel->position;
      status = writeRaw(parcel, &length, sizeof(length));
      if (status == STATUS_OK) status = writeRaw(parcel, data, count * sizeof(Wire));
      if (status != STATUS_OK) {
        // The count may already be in when the elements fail. Cutting back to the start removes
        // both, so no count is left without its elements.
        parcel->data.resize(start);
        parcel->position = start;
      }
      return status;
    }
  }
  uint8_t* out = nullptr;
  // One reservation holds the count and the elements, so they are padded together: three int8_t
  // elements need 4 + 3 = 7 bytes, and the position moves on by 8.
  status = reserve(parcel, sizeof(int32_t) + count * sizeof(Wire), &out);
  if (status != STATUS_OK) return status;
  std::memcpy(out, &length, sizeof(length));
  out += sizeof(length);
  if constexpr (std::is_same_v<T, Wire>) {
    if (count > 0) std::memcpy(out, data, count * sizeof(Wire));
  } else {
    // Each element is converted by value, so the char16_t 0xFFFF becomes the int32 65535 and not
    // -1. memcpy is used because the position can be set to an unaligned offset.
    for (size_t i = 0; i < count; ++i) {
      Wire wire = static_cast<Wire>(data[i]);
      std::memcpy(out + i * sizeof(Wire), &wire, sizeof(wire));
    }
  }
  return STATUS_OK;
}

template <typename T, typename Wire, typename Allocator>
binder_status_t readArray(const AParcel* parcel, void* arrayData, Allocator allocator) {
  // arrayData is the caller's own cookie and is handed to the allocator unchecked, so null is
  // allowed there.
  if (parcel == nullptr || allocator == nullptr) return STATUS_UNEXPECTED_NULL;
  ReadScope scope(parcel);
  int32_t length = 0;
  bool isNull = false;
  binder_status_t status = readLength(parcel, sizeof(Wire), &length, &isNull);
  if (status != STATUS_OK) return scope.finish(status);
  T* buffer = nullptr;
  if (isNull) {
    // The allocator hears of a null array as length -1. Returning false means that the caller does
    // not accept null, and the count is then unread again.
    return scope.finish(allocator(arrayData, -1, &buffer) ? STATUS_OK : STATUS_UNEXPECTED_NULL);
  }
  size_t count = static_cast<size_t>(length);
  // The bytes are claimed before the allocator runs, so a short parcel fails without allocating.
  // The padding must be present as well: five int8_t elements need eight bytes, although
  // readLength passes with five. The pointer leads into the parcel's own bytes, so the allocator
  // must not change that parcel.
  const uint8_t* in = readInPlace(parcel, count * sizeof(Wire));
  if (in == nullptr) return scope.finish(STATUS_BAD_VALUE);
  // An empty array still calls the allocator, with length 0, and may then leave the buffer null.
  if (!allocator(arrayData, length, &buffer) || (count > 0 && buffer == nullptr)) {
    return scope.finish(STATUS_NO_MEMORY);
  }
  if constexpr (std::is_same_v<T, Wire>) {
    if (count > 0) std::memcpy(buffer, in, count * sizeof(Wire));
  } else {
    for (size_t i = 0; i < count; ++i) {
      Wire wire;
      std::memcpy(&wire, in + i * sizeof(Wire), sizeof(wire));
      // Narrowing to char16_t keeps the low 16 bits of the word: 0x00000041 gives 0x0041.
      buffer[i] = static_cast<T>(wire);
    }
  }
  return STATUS_OK;
}

}  // namespace
}  // namespace binder_host

using binder_host::readArray;
using binder_host::writeArray;

// With the same type in memory and on the wire, writeArray can copy the elements as one block, as
// it does for every wrapper here except the char16_t one.
binder_status_t AParcel_writeInt32Array(AParcel* parcel, const int32_t* arrayData, int32_t length) {
  return writeArray<int32_t, int32_t>(parcel, arrayData, length);
}
binder_status_t AParcel_writeUint32Array(AParcel* parcel, const uint32_t* arrayData,
                                         int32_t length) {
  return writeArray<uint32_t, uint32_t>(parcel, arrayData, length);
}
binder_status_t AParcel_writeInt64Array(AParcel* parcel, const int64_t* arrayData, int32_t length) {
  return writeArray<int64_t, int64_t>(parcel, arrayData, length);
}
binder_status_t AParcel_writeUint64Array(AParcel* parcel, const uint64_t* arrayData,
                                         int32_t length) {
  return writeArray<uint64_t, uint64_t>(parcel, arrayData, length);
}
binder_status_t AParcel_writeFloatArray(AParcel* parcel, const float* arrayData, int32_t length) {
  return writeArray<float, float>(parcel, arrayData, length);
}
binder_status_t AParcel_writeDoubleArray(AParcel* parcel, const double* arrayData, int32_t length) {
  return writeArray<double, double>(parcel, arrayData, length);
}
// The int32_t wire type selects the element loop and the reserve path: three characters take 4 + 3
// * 4 = 16 bytes.
binder_status_t AParcel_writeCharArray(AParcel* parcel, const char16_t* arrayData, int32_t length) {
  return writeArray<char16_t, int32_t>(parcel, arrayData, length);
}
// Elements are packed, with padding only after the last: five bytes take 4 + 5 = 9, padded to 12.
binder_status_t AParcel_writeByteArray(AParcel* parcel, const int8_t* arrayData, int32_t length) {
  return writeArray<int8_t, int8_t>(parcel, arrayData, length);
}

binder_status_t AParcel_readInt32Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int32ArrayAllocator allocator) {
  return readArray<int32_t, int32_t>(parcel, arrayData, allocator);
}
binder_status_t AParcel_readUint32Array(const AParcel* parcel, void* arrayData,
                                        AParcel_uint32ArrayAllocator allocator) {
  return readArray<uint32_t, uint32_t>(parcel, arrayData, allocator);
}
binder_status_t AParcel_readInt64Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int64ArrayAllocator allocator) {
  return readArray<int64_t, int64_t>(parcel, arrayData, allocator);
}
binder_status_t AParcel_readUint64Array(const AParcel* parcel, void* arrayData,
                                        AParcel_uint64ArrayAllocator allocator) {
  return readArray<uint64_t, uint64_t>(parcel, arrayData, allocator);
}
binder_status_t AParcel_readFloatArray(const AParcel* parcel, void* arrayData,
                                       AParcel_floatArrayAllocator allocator) {
  return readArray<float, float>(parcel, arrayData, allocator);
}
binder_status_t AParcel_readDoubleArray(const AParcel* parcel, void* arrayData,
                                        AParcel_doubleArrayAllocator allocator) {
  return readArray<double, double>(parcel, arrayData, allocator);
}
// The count is checked against four bytes per character, the widened size, while the allocator is
// still given the number of characters.
binder_status_t AParcel_readCharArray(const AParcel* parcel, void* arrayData,
                                      AParcel_charArrayAllocator allocator) {
  return readArray<char16_t, int32_t>(parcel, arrayData, allocator);
}
binder_status_t AParcel_readByteArray(const AParcel* parcel, void* arrayData,
                                      AParcel_byteArrayAllocator allocator) {
  return readArray<int8_t, int8_t>(parcel, arrayData, allocator);
}

// --- Arrays reached element by element ---------------------------------------------------------

namespace binder_host {
namespace {

// Checks a write of `length` elements reached through `callback`; writes the count. Sets *done
// when nothing more is to be written (the null array).
binder_status_t beginElementWrite(AParcel* parcel, const void* arrayData, int32_t length,
                                  bool hasCallback, bool* done) {
  *done = true;
  // *done is already true, so every early return from here on also stops the caller.
  if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
  bool isNull = false;
  binder_status_t status = checkWriteLength(arrayData, length, &isNull);
  if (status != STATUS_OK) return status;
  // A null array can be written without a callback, but an empty one cannot, even though the
  // callback would not be called.
  if (!isNull && !hasCallback) return STATUS_BAD_VALUE;
  // The count goes in before any element is fetched. The callers only add elements after it and do
  // not take it out again if one fails.
  status = writeLength(parcel, isNull ? -1 : length);
  *done = status != STATUS_OK || isNull || length == 0;
  return status;
}

// Reads the count of an array reached element by element and sizes it with `allocator`. Every
// element takes at least one word. Sets *count to the number of elements to read (0 for null).
template <typename Allocator>
binder_status_t beginElementRead(const AParcel* parcel, void* arrayData, Allocator allocator,
                                 size_t* count) {
  *count = 0;
  int32_t length = 0;
  bool isNull = false;
  // One word per element is only a lower bound: 12 bytes left allow a count of at most 3. Longer
  // elements are checked as each is read.
  binder_status_t status = readLength(parcel, sizeof(int32_t), &length, &isNull);
  if (status != STATUS_OK) return status;
  // *count stays 0 for an accepted null array, so the caller's loop does not run and it returns
  // STATUS_OK.
  if (isNull) return allocator(arrayData, -1) ? STATUS_OK : STATUS_UNEXPECTED_NULL;
  // Also called with 0 for an empty array, which lets the caller tell empty from null.
  if (!allocator(arrayData, length)) return STATUS_NO_MEMORY;
  *count = static_cast<size_t>(length);
  return STATUS_OK;
}

}  // namespace
}  // namespace binder_host

binder_status_t AParcel_writeBoolArray(AParcel* parcel, const void* arrayData, int32_t length,
                                       AParcel_boolArrayGetter getter) {
  bool done = false;
  binder_status_t status =
      binder_host::beginElementWrite(parcel, arrayData, length, getter != nullptr, &done);
  // Covers an error, the null array and the empty array. Past this point length is positive, so
  // the cast to size_t below keeps its value.
  if (done) return status;
  uint8_t* out = nullptr;
  size_t count = static_cast<size_t>(length);
  if (count > binder_host::kMaxParcelSize / sizeof(int32_t)) return STATUS_NO_MEMORY;
  // All words are reserved before the getter first runs, and `out` points into the parcel's data.
  // The getter must therefore not write to this parcel, which could move that data.
  status = binder_host::reserve(parcel, count * sizeof(int32_t), &out);
  if (status != STATUS_OK) return status;
  for (size_t i = 0; i < count; ++i) {
    // Written as exactly 0 or 1, so {true, false} becomes the words 2, 1, 0: twelve bytes with the
    // count.
    int32_t word = getter(arrayData, i) ? 1 : 0;
    std::memcpy(out + i * sizeof(word), &word, sizeof(word));
  }
  return STATUS_OK;
}

binder_status_t AParcel_readBoolArray(const AParcel* parcel, void* arrayData,
                                      AParcel_boolArrayAllocator allocator,
                                      AParcel_boolArraySetter setter) {
  if (parcel == nullptr || allocator == nullptr || setter == nullptr) {
    return STATUS_UNEXPECTED_NULL;
  }
  binder_host::ReadScope scope(parcel);
  size_t count = 0;
  binder_status_t status = binder_host::beginElementRead(parcel, arrayData, allocator, &count);
  if (status != STATUS_OK) return scope.finish(status);
  // beginElementRead checked that the words are there.
  const uint8_t* in = binder_host::readInPlace(parcel, count * sizeof(int32_t));
  if (in == nullptr) return scope.finish(STATUS_BAD_VALUE);
  for (size_t i = 0; i < count; ++i) {
    int32_t word = 0;
    std::memcpy(&word, in + i * sizeof(word), sizeof(word));
    // Any non-zero word reads as true, not only the 1 that the writer uses.
    setter(arrayData, i, word != 0);
  }
  return STATUS_OK;
}

binder_status_t AParcel_writeStringArray(AParcel* parcel, const void* arrayData, int32_t length,
                                         AParcel_stringArrayElementGetter getter) {
  bool done = false;
  binder_status_t status =
      binder_host::beginElementWrite(parcel, arrayData, length, getter != nullptr, &done);
  if (done) return status;
  for (size_t i = 0; i < static_cast<size_t>(length); ++i) {
    // A getter that does not set the length passes -1 on to writeStringItem, so it must set it for
    // each string it returns.
    int32_t elementLength = -1;
    const char* element = getter(arrayData, i, &elementLength);
    status = binder_host::writeStringItem(parcel, element, elementLength);
    // Stops at the first failure with the count and the earlier strings still in the parcel; only
    // the read side rewinds.
    if (status != STATUS_OK) return status;
  }
  return STATUS_OK;
}

binder_status_t AParcel_readStringArray(const AParcel* parcel, void* arrayData,
                                        AParcel_stringArrayAllocator allocator,
                                        AParcel_stringArrayElementAllocator elementAllocator) {
  if (parcel == nullptr || allocator == nullptr || elementAllocator == nullptr) {
    return STATUS_UNEXPECTED_NULL;
  }
  binder_host::ReadScope scope(parcel);
  size_t count = 0;
  binder_status_t status = binder_host::beginElementRead(parcel, arrayData, allocator, &count);
  if (status != STATUS_OK) return scope.finish(status);
  // One string serves all elements, so its allocation can be reused from one to the next.
  std::string element;
  for (size_t i = 0; i < count; ++i) {
    bool isNull = false;
    status = binder_host::readStdString(parcel, &element, &isNull);
    if (status != STATUS_OK) return scope.finish(status);
    char* buffer = nullptr;
    if (isNull) {
      // A null element is offered as length -1, like a null array. Refusing it fails the whole
      // read, and the position returns to before the count.
      if (!elementAllocator(arrayData, i, -1, &buffer)) {
        return scope.finish(STATUS_UNEXPECTED_NULL);
      }
      continue;
    }
    // The length includes the terminator, so "abc" asks for 4 and an empty string for 1. A buffer
    // is thus needed for every non-null element, and a null one counts as failure even if the
    // allocator returned true.
    if (!elementAllocator(arrayData, i, static_cast<int32_t>(element.size() + 1), &buffer) ||
        buffer == nullptr) {
      return scope.finish(STATUS_NO_MEMORY);
    }
    // Copies by size and not up to the first zero, so a zero byte inside the string is kept;
    // c_str() supplies the final one.
    std::memcpy(buffer, element.c_str(), element.size() + 1);
  }
  return STATUS_OK;
}

binder_status_t AParcel_writeParcelableArray(AParcel* parcel, const void* arrayData, int32_t length,
                                             AParcel_writeParcelableElement elementWriter) {
  bool done = false;
  binder_status_t status =
      binder_host::beginElementWrite(parcel, arrayData, length, elementWriter != nullptr, &done);
  if (done) return status;
  for (size_t i = 0; i < static_cast<size_t>(length); ++i) {
    // The writer receives the parcel itself and appends at its current position. Nothing is added
    // between elements, so the reader has no marker by which to find where one ends.
    status = elementWriter(parcel, arrayData, i);
    if (status != STATUS_OK) return status;
  }
  return STATUS_OK;
}

binder_status_t AParcel_readParcelableArray(const AParcel* parcel, void* arrayData,
                                            AParcel_parcelableArrayAllocator allocator,
                                            AParcel_readParcelableElement elementReader) {
  if (parcel == nullptr || allocator == nullptr || elementReader == nullptr) {
    return STATUS_UNEXPECTED_NULL;
  }
  binder_host::ReadScope scope(parcel);
  size_t count = 0;
  binder_status_t status = binder_host::beginElementRead(parcel, arrayData, allocator, &count);
  if (status != STATUS_OK) return scope.finish(status);
  for (size_t i = 0; i < count; ++i) {
    // Each element starts where the previous reader stopped, so a reader must consume exactly what
    // its writer wrote or all later elements are misread.
    status = elementReader(parcel, arrayData, i);
    if (status != STATUS_OK) return scope.finish(status);
  }
  return STATUS_OK;
}
