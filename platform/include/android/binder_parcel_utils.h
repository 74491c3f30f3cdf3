// C++ helpers for AParcel (header-only): allocators that fill standard containers, and typed
// read/write functions for strings, vectors, descriptors, binders and parcelables.
//
// A parcelable type P here is any class with `binder_status_t writeToParcel(AParcel*) const` and
// `binder_status_t readFromParcel(const AParcel*)`, default-constructible and movable.
//
// Ownership: the helpers never take ownership of the parcel. Values read are owned by the
// containers they are read into (a ScopedFileDescriptor owns the descriptor it receives, an
// SpAIBinder the strong reference). On a failed read a container may hold part of the data; it
// still owns whatever descriptors and references it holds.
//
// Threads: as for AParcel, one thread at a time per parcel.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace ndk {

// --- Allocators ------------------------------------------------------------------------------

namespace parcel_detail {

// Sizes the std::vector<V> at `vectorData` to exactly `length` elements and hands out its storage
// as B* (B has V's size and representation). A null array (length < 0) is refused.
template <typename V, typename B>
bool vectorAllocatorAs(void* vectorData, int32_t length, B** outBuffer) {
  static_assert(sizeof(V) == sizeof(B), "element types must have the same size");
  if (length < 0) return false;
  auto* vec = static_cast<std::vector<V>*>(vectorData);
  try {
    vec->resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  *outBuffer = reinterpret_cast<B*>(vec->data());
  return true;
}

// As vectorAllocatorAs for a std::optional<std::vector<V>>: a null array empties the optional.
template <typename V, typename B>
bool nullableVectorAllocatorAs(void* vectorData, int32_t length, B** outBuffer) {
  auto* opt = static_cast<std::optional<std::vector<V>>*>(vectorData);
  if (length < 0) {
    opt->reset();
    return true;
  }
  opt->emplace();
  return vectorAllocatorAs<V, B>(&opt->value(), length, outBuffer);
}

}  // namespace parcel_detail

// An allocator for AParcel_read*Array that fills a std::vector<T> at `vectorData`: resizes it to
// exactly `length` and hands out its storage. Refuses a null array (length < 0) and leaves the
// vector as it was.
template <typename T>
static inline bool AParcel_stdVectorAllocator(void* vectorData, int32_t length, T** outBuffer) {
  return parcel_detail::vectorAllocatorAs<T, T>(vectorData, length, outBuffer);
}

// The byte-array allocator fills a std::vector<uint8_t>, the container of an AIDL byte[].
template <>
inline bool AParcel_stdVectorAllocator<int8_t>(void* vectorData, int32_t length,
                                               int8_t** outBuffer) {
  return parcel_detail::vectorAllocatorAs<uint8_t, int8_t>(vectorData, length, outBuffer);
}

// An AParcel_stringAllocator that fills a std::string at `stringData`. `length` counts the NUL;
// below 1 (a null string) is refused and leaves the string as it was.
static inline bool AParcel_stdStringAllocator(void* stringData, int32_t length, char** buffer) {
  if (length < 1) return false;
  auto* str = static_cast<std::string*>(stringData);
  try {
    str->resize(static_cast<size_t>(length) - 1);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  // The parcel writes length bytes, the last being the NUL that std::string keeps after size().
  *buffer = &(*str)[0];
  return true;
}

// An AParcel_stringAllocator that fills a std::optional<std::string>; null empties it.
static inline bool AParcel_nullableStdStringAllocator(void* stringData, int32_t length,
                                                      char** buffer) {
  auto* opt = static_cast<std::optional<std::string>*>(stringData);
  if (length < 0) {
    opt->reset();
    return true;
  }
  opt->emplace();
  return AParcel_stdStringAllocator(&opt->value(), length, buffer);
}

// --- Strings ---------------------------------------------------------------------------------

static inline binder_status_t AParcel_writeString(AParcel* parcel, const std::string& str) {
  if (str.size() > static_cast<size_t>(INT32_MAX)) return STATUS_BAD_VALUE;
  return ::AParcel_writeString(parcel, str.c_str(), static_cast<int32_t>(str.size()));
}

static inline binder_status_t AParcel_readString(const AParcel* parcel, std::string* str) {
  return ::AParcel_readString(parcel, static_cast<void*>(str), AParcel_stdStringAllocator);
}

static inline binder_status_t AParcel_writeString(AParcel* parcel,
                                                  const std::optional<std::string>& str) {
  if (!str) return ::AParcel_writeString(parcel, nullptr, -1);
  return AParcel_writeString(parcel, *str);
}

static inline binder_status_t AParcel_readString(const AParcel* parcel,
                                                 std::optional<std::string>* str) {
  return ::AParcel_readString(parcel, static_cast<void*>(str), AParcel_nullableStdStringAllocator);
}

// --- Descriptors and binders -----------------------------------------------------------------

// A required descriptor: -1 is STATUS_UNEXPECTED_NULL.
static inline binder_status_t AParcel_writeRequiredParcelFileDescriptor(
    AParcel* parcel, const ScopedFileDescriptor& fd) {
  if (fd.get() < 0) return STATUS_UNEXPECTED_NULL;
  return AParcel_writeParcelFileDescriptor(parcel, fd.get());
}

static inline binder_status_t AParcel_writeNullableParcelFileDescriptor(
    AParcel* parcel, const ScopedFileDescriptor& fd) {
  return AParcel_writeParcelFileDescriptor(parcel, fd.get() < 0 ? -1 : fd.get());
}

// Reads a descriptor that must be present; a null one is STATUS_UNEXPECTED_NULL.
static inline binder_status_t AParcel_readRequiredParcelFileDescriptor(const AParcel* parcel,
                                                                       ScopedFileDescriptor* fd) {
  int readFd = -1;
  binder_status_t status = AParcel_readParcelFileDescriptor(parcel, &readFd);
  if (status != STATUS_OK) return status;
  fd->set(readFd);
  return readFd < 0 ? STATUS_UNEXPECTED_NULL : STATUS_OK;
}

static inline binder_status_t AParcel_readNullableParcelFileDescriptor(const AParcel* parcel,
                                                                       ScopedFileDescriptor* fd) {
  int readFd = -1;
  binder_status_t status = AParcel_readParcelFileDescriptor(parcel, &readFd);
  if (status != STATUS_OK) return status;
  fd->set(readFd);
  return STATUS_OK;
}

// A required binder: null is STATUS_UNEXPECTED_NULL.
static inline binder_status_t AParcel_writeRequiredStrongBinder(AParcel* parcel,
                                                                const SpAIBinder& binder) {
  if (binder.get() == nullptr) return STATUS_UNEXPECTED_NULL;
  return AParcel_writeStrongBinder(parcel, binder.get());
}

static inline binder_status_t AParcel_writeNullableStrongBinder(AParcel* parcel,
                                                                const SpAIBinder& binder) {
  return AParcel_writeStrongBinder(parcel, binder.get());
}

static inline binder_status_t AParcel_readRequiredStrongBinder(const AParcel* parcel,
                                                               SpAIBinder* binder) {
  AIBinder* read = nullptr;
  binder_status_t status = AParcel_readStrongBinder(parcel, &read);
  if (status != STATUS_OK) return status;
  binder->set(read);
  return read == nullptr ? STATUS_UNEXPECTED_NULL : STATUS_OK;
}

static inline binder_status_t AParcel_readNullableStrongBinder(const AParcel* parcel,
                                                               SpAIBinder* binder) {
  AIBinder* read = nullptr;
  binder_status_t status = AParcel_readStrongBinder(parcel, &read);
  if (status != STATUS_OK) return status;
  binder->set(read);
  return STATUS_OK;
}

// --- Parcelables -----------------------------------------------------------------------------

// Writes a parcelable that is present: int32 1, then its fields.
template <typename P>
static inline binder_status_t AParcel_writeParcelable(AParcel* parcel, const P& p) {
  binder_status_t status = AParcel_writeInt32(parcel, 1);
  if (status != STATUS_OK) return status;
  return p.writeToParcel(parcel);
}

// Reads a parcelable that must be present: a 0 presence word is STATUS_UNEXPECTED_NULL.
template <typename P>
static inline binder_status_t AParcel_readParcelable(const AParcel* parcel, P* p) {
  int32_t present = 0;
  binder_status_t status = AParcel_readInt32(parcel, &present);
  if (status != STATUS_OK) return status;
  if (present == 0) return STATUS_UNEXPECTED_NULL;
  return p->readFromParcel(parcel);
}

// Writes int32 0 for an empty optional, else int32 1 and the fields.
template <typename P>
static inline binder_status_t AParcel_writeNullableParcelable(AParcel* parcel,
                                                              const std::optional<P>& p) {
  if (!p) return AParcel_writeInt32(parcel, 0);
  return AParcel_writeParcelable(parcel, *p);
}

// Reads a presence word; 0 empties the optional, anything else reads the fields into it.
template <typename P>
static inline binder_status_t AParcel_readNullableParcelable(const AParcel* parcel,
                                                             std::optional<P>* p) {
  int32_t present = 0;
  binder_status_t status = AParcel_readInt32(parcel, &present);
  if (status != STATUS_OK) return status;
  if (present == 0) {
    p->reset();
    return STATUS_OK;
  }
  p->emplace();
  return (*p)->readFromParcel(parcel);
}

// --- Vectors ---------------------------------------------------------------------------------

namespace parcel_detail {

template <typename T>
bool vectorResizer(void* vectorData, int32_t length) {
  if (length < 0) return false;
  try {
    static_cast<std::vector<T>*>(vectorData)->resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

template <typename T>
bool nullableVectorResizer(void* vectorData, int32_t length) {
  auto* opt = static_cast<std::optional<std::vector<T>>*>(vectorData);
  if (length < 0) {
    opt->reset();
    return true;
  }
  opt->emplace();
  return vectorResizer<T>(&opt->value(), length);
}

template <typename C>
int32_t checkedLength(const C& container, bool* ok) {
  *ok = container.size() <= static_cast<size_t>(INT32_MAX);
  return *ok ? static_cast<int32_t>(container.size()) : 0;
}

inline bool boolGetter(const void* vectorData, size_t index) {
  return (*static_cast<const std::vector<bool>*>(vectorData))[index];
}
inline void boolSetter(void* vectorData, size_t index, bool value) {
  (*static_cast<std::vector<bool>*>(vectorData))[index] = value;
}
inline void nullableBoolSetter(void* vectorData, size_t index, bool value) {
  (**static_cast<std::optional<std::vector<bool>>*>(vectorData))[index] = value;
}

inline const char* stringGetter(const void* vectorData, size_t index, int32_t* outLength) {
  const std::string& str = (*static_cast<const std::vector<std::string>*>(vectorData))[index];
  if (str.size() > static_cast<size_t>(INT32_MAX)) {
    *outLength = 0;
    return nullptr;  // the parcel refuses a null element with a non-negative length
  }
  *outLength = static_cast<int32_t>(str.size());
  return str.c_str();
}
inline bool stringElementAllocator(void* vectorData, size_t index, int32_t length, char** buffer) {
  std::string& str = (*static_cast<std::vector<std::string>*>(vectorData))[index];
  return AParcel_stdStringAllocator(&str, length, buffer);
}
inline bool nullableStringElementAllocator(void* vectorData, size_t index, int32_t length,
                                           char** buffer) {
  std::string& str = (**static_cast<std::optional<std::vector<std::string>>*>(vectorData))[index];
  return AParcel_stdStringAllocator(&str, length, buffer);
}

inline binder_status_t fdElementWriter(AParcel* parcel, const void* vectorData, size_t index) {
  return AParcel_writeRequiredParcelFileDescriptor(
      parcel, (*static_cast<const std::vector<ScopedFileDescriptor>*>(vectorData))[index]);
}
inline binder_status_t fdElementReader(const AParcel* parcel, void* vectorData, size_t index) {
  return AParcel_readRequiredParcelFileDescriptor(
      parcel, &(*static_cast<std::vector<ScopedFileDescriptor>*>(vectorData))[index]);
}
inline binder_status_t nullableFdElementReader(const AParcel* parcel, void* vectorData,
                                               size_t index) {
  return AParcel_readRequiredParcelFileDescriptor(
      parcel,
      &(**static_cast<std::optional<std::vector<ScopedFileDescriptor>>*>(vectorData))[index]);
}

template <typename P>
binder_status_t parcelableElementWriter(AParcel* parcel, const void* vectorData, size_t index) {
  return AParcel_writeParcelable(parcel, (*static_cast<const std::vector<P>*>(vectorData))[index]);
}
template <typename P>
binder_status_t parcelableElementReader(const AParcel* parcel, void* vectorData, size_t index) {
  return AParcel_readParcelable(parcel, &(*static_cast<std::vector<P>*>(vectorData))[index]);
}
template <typename P>
binder_status_t nullableParcelableElementReader(const AParcel* parcel, void* vectorData,
                                                size_t index) {
  return AParcel_readParcelable(
      parcel, &(**static_cast<std::optional<std::vector<P>>*>(vectorData))[index]);
}

}  // namespace parcel_detail

// Arrays of fixed-size elements: one write and one read function per element type, for a
// std::vector (a null array is refused on read: STATUS_UNEXPECTED_NULL) and for a
// std::optional<std::vector> (an empty optional is the null array).
#define SC_NDK_PARCEL_ARRAY(T, Name, B)                                                           \
  static inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<T>& vec) { \
    bool ok = false;                                                                              \
    int32_t length = parcel_detail::checkedLength(vec, &ok);                                      \
    if (!ok) return STATUS_BAD_VALUE;                                                             \
    return AParcel_write##Name##Array(parcel, reinterpret_cast<const B*>(vec.data()), length);    \
  }                                                                                               \
  static inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<T>* vec) {  \
    return AParcel_read##Name##Array(parcel, static_cast<void*>(vec),                             \
                                     parcel_detail::vectorAllocatorAs<T, B>);                     \
  }                                                                                               \
  static inline binder_status_t AParcel_writeVector(AParcel* parcel,                              \
                                                    const std::optional<std::vector<T>>& vec) {   \
    if (!vec) return AParcel_write##Name##Array(parcel, nullptr, -1);                             \
    return AParcel_writeVector(parcel, *vec);                                                     \
  }                                                                                               \
  static inline binder_status_t AParcel_readVector(const AParcel* parcel,                         \
                                                   std::optional<std::vector<T>>* vec) {          \
    return AParcel_read##Name##Array(parcel, static_cast<void*>(vec),                             \
                                     parcel_detail::nullableVectorAllocatorAs<T, B>);             \
  }

SC_NDK_PARCEL_ARRAY(int8_t, Byte, int8_t)
SC_NDK_PARCEL_ARRAY(uint8_t, Byte, int8_t)
SC_NDK_PARCEL_ARRAY(int32_t, Int32, int32_t)
SC_NDK_PARCEL_ARRAY(uint32_t, Uint32, uint32_t)
SC_NDK_PARCEL_ARRAY(int64_t, Int64, int64_t)
SC_NDK_PARCEL_ARRAY(uint64_t, Uint64, uint64_t)
SC_NDK_PARCEL_ARRAY(float, Float, float)
SC_NDK_PARCEL_ARRAY(double, Double, double)
SC_NDK_PARCEL_ARRAY(char16_t, Char, char16_t)

#undef SC_NDK_PARCEL_ARRAY

// bool arrays: each element takes 4 bytes.
static inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<bool>& vec) {
  bool ok = false;
  int32_t length = parcel_detail::checkedLength(vec, &ok);
  if (!ok) return STATUS_BAD_VALUE;
  return AParcel_writeBoolArray(parcel, static_cast<const void*>(&vec), length,
                                parcel_detail::boolGetter);
}
static inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<bool>* vec) {
  return AParcel_readBoolArray(parcel, static_cast<void*>(vec), parcel_detail::vectorResizer<bool>,
                               parcel_detail::boolSetter);
}
static inline binder_status_t AParcel_writeVector(AParcel* parcel,
                                                  const std::optional<std::vector<bool>>& vec) {
  if (!vec) return AParcel_writeBoolArray(parcel, nullptr, -1, parcel_detail::boolGetter);
  return AParcel_writeVector(parcel, *vec);
}
static inline binder_status_t AParcel_readVector(const AParcel* parcel,
                                                 std::optional<std::vector<bool>>* vec) {
  return AParcel_readBoolArray(parcel, static_cast<void*>(vec),
                               parcel_detail::nullableVectorResizer<bool>,
                               parcel_detail::nullableBoolSetter);
}

// String arrays; every element must be present.
static inline binder_status_t AParcel_writeVector(AParcel* parcel,
                                                  const std::vector<std::string>& vec) {
  bool ok = false;
  int32_t length = parcel_detail::checkedLength(vec, &ok);
  if (!ok) return STATUS_BAD_VALUE;
  return AParcel_writeStringArray(parcel, static_cast<const void*>(&vec), length,
                                  parcel_detail::stringGetter);
}
static inline binder_status_t AParcel_readVector(const AParcel* parcel,
                                                 std::vector<std::string>* vec) {
  return AParcel_readStringArray(parcel, static_cast<void*>(vec),
                                 parcel_detail::vectorResizer<std::string>,
                                 parcel_detail::stringElementAllocator);
}
static inline binder_status_t AParcel_writeVector(
    AParcel* parcel, const std::optional<std::vector<std::string>>& vec) {
  if (!vec) return AParcel_writeStringArray(parcel, nullptr, -1, parcel_detail::stringGetter);
  return AParcel_writeVector(parcel, *vec);
}
static inline binder_status_t AParcel_readVector(const AParcel* parcel,
                                                 std::optional<std::vector<std::string>>* vec) {
  return AParcel_readStringArray(parcel, static_cast<void*>(vec),
                                 parcel_detail::nullableVectorResizer<std::string>,
                                 parcel_detail::nullableStringElementAllocator);
}

// Descriptor arrays: int32 count, then each descriptor as AParcel_writeParcelFileDescriptor
// writes it; every element must be present (-1 is STATUS_UNEXPECTED_NULL).
static inline binder_status_t AParcel_writeVector(AParcel* parcel,
                                                  const std::vector<ScopedFileDescriptor>& vec) {
  bool ok = false;
  int32_t length = parcel_detail::checkedLength(vec, &ok);
  if (!ok) return STATUS_BAD_VALUE;
  return AParcel_writeParcelableArray(parcel, static_cast<const void*>(&vec), length,
                                      parcel_detail::fdElementWriter);
}
static inline binder_status_t AParcel_readVector(const AParcel* parcel,
                                                 std::vector<ScopedFileDescriptor>* vec) {
  return AParcel_readParcelableArray(parcel, static_cast<void*>(vec),
                                     parcel_detail::vectorResizer<ScopedFileDescriptor>,
                                     parcel_detail::fdElementReader);
}
static inline binder_status_t AParcel_writeVector(
    AParcel* parcel, const std::optional<std::vector<ScopedFileDescriptor>>& vec) {
  if (!vec) {
    return AParcel_writeParcelableArray(parcel, nullptr, -1, parcel_detail::fdElementWriter);
  }
  return AParcel_writeVector(parcel, *vec);
}
static inline binder_status_t AParcel_readVector(
    const AParcel* parcel, std::optional<std::vector<ScopedFileDescriptor>>* vec) {
  return AParcel_readParcelableArray(parcel, static_cast<void*>(vec),
                                     parcel_detail::nullableVectorResizer<ScopedFileDescriptor>,
                                     parcel_detail::nullableFdElementReader);
}

// Parcelable arrays: int32 count, then each element as AParcel_writeParcelable writes it.
template <typename P>
static inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<P>& vec) {
  bool ok = false;
  int32_t length = parcel_detail::checkedLength(vec, &ok);
  if (!ok) return STATUS_BAD_VALUE;
  return AParcel_writeParcelableArray(parcel, static_cast<const void*>(&vec), length,
                                      parcel_detail::parcelableElementWriter<P>);
}
template <typename P>
static inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<P>* vec) {
  return AParcel_readParcelableArray(parcel, static_cast<void*>(vec),
                                     parcel_detail::vectorResizer<P>,
                                     parcel_detail::parcelableElementReader<P>);
}
template <typename P>
static inline binder_status_t AParcel_writeVector(AParcel* parcel,
                                                  const std::optional<std::vector<P>>& vec) {
  if (!vec) {
    return AParcel_writeParcelableArray(parcel, nullptr, -1,
                                        parcel_detail::parcelableElementWriter<P>);
  }
  return AParcel_writeVector(parcel, *vec);
}
template <typename P>
static inline binder_status_t AParcel_readVector(const AParcel* parcel,
                                                 std::optional<std::vector<P>>* vec) {
  return AParcel_readParcelableArray(parcel, static_cast<void*>(vec),
                                     parcel_detail::nullableVectorResizer<P>,
                                     parcel_detail::nullableParcelableElementReader<P>);
}

}  // namespace ndk
