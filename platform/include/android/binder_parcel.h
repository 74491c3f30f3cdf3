// AParcel: the data of a binder transaction, in Android's Parcel layout (little-endian, every
// item padded to 4 bytes), plus the strong binders and file descriptors written into it.
//
// Reads and writes happen at the data position, which each call advances. A read of a fixed-size
// item that would run past the data fails with STATUS_NOT_ENOUGH_DATA. A length or count read
// from a parcel (arrays, strings) is checked against the data that remains before any allocator
// is asked for memory; one that runs past the data is STATUS_BAD_VALUE.
//
// Arrays and strings are read through caller-supplied allocators: the parcel tells the allocator
// how many elements (or, for strings, UTF-8 bytes plus the terminating NUL) it needs, -1 for a null
// value; the allocator returns false to refuse, which gives STATUS_UNEXPECTED_NULL for a null value
// and STATUS_NO_MEMORY otherwise.
//
// Ownership: AParcel_create returns a parcel owned by the caller, freed with AParcel_delete. A
// parcel holds its own strong reference to every binder and its own duplicate of every descriptor
// written into it, released when the data is reset, overwritten or deleted. Reading a binder
// gives the caller a new strong reference; reading a descriptor gives the caller a new
// descriptor it must close.
//
// Threads: a parcel is not synchronized. One thread at a time may use it, including the reading
// functions that take a const AParcel* (they move the data position).
#pragma once

#include <android/binder_status.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct AIBinder;
typedef struct AIBinder AIBinder;

// The data of a transaction. Opaque.
struct AParcel;
typedef struct AParcel AParcel;

// Sizes `stringData` for a string of `length` bytes including the terminating NUL (-1 for null)
// and points *buffer at room for them.
typedef bool (*AParcel_stringAllocator)(void* stringData, int32_t length, char** buffer);

// Sizes `arrayData` for `length` strings (-1 for a null array).
typedef bool (*AParcel_stringArrayAllocator)(void* arrayData, int32_t length);

// Sizes element `index` of `arrayData` for `length` bytes including the NUL (-1 for null) and
// points *buffer at room for them.
typedef bool (*AParcel_stringArrayElementAllocator)(void* arrayData, size_t index, int32_t length,
                                                    char** buffer);

// Returns element `index` of `arrayData` (null for a null string) and its length in bytes,
// without the NUL, in *outLength (-1 for null).
typedef const char* (*AParcel_stringArrayElementGetter)(const void* arrayData, size_t index,
                                                        int32_t* outLength);

// Sizes `arrayData` for `length` parcelables (-1 for a null array).
typedef bool (*AParcel_parcelableArrayAllocator)(void* arrayData, int32_t length);

// Writes element `index` of `arrayData` into `parcel`.
typedef binder_status_t (*AParcel_writeParcelableElement)(AParcel* parcel, const void* arrayData,
                                                          size_t index);

// Reads element `index` of `arrayData` from `parcel`.
typedef binder_status_t (*AParcel_readParcelableElement)(const AParcel* parcel, void* arrayData,
                                                         size_t index);

// Size `arrayData` for `length` elements (-1 for null) and point *outBuffer at them.
typedef bool (*AParcel_int32ArrayAllocator)(void* arrayData, int32_t length, int32_t** outBuffer);
typedef bool (*AParcel_uint32ArrayAllocator)(void* arrayData, int32_t length, uint32_t** outBuffer);
typedef bool (*AParcel_int64ArrayAllocator)(void* arrayData, int32_t length, int64_t** outBuffer);
typedef bool (*AParcel_uint64ArrayAllocator)(void* arrayData, int32_t length, uint64_t** outBuffer);
typedef bool (*AParcel_floatArrayAllocator)(void* arrayData, int32_t length, float** outBuffer);
typedef bool (*AParcel_doubleArrayAllocator)(void* arrayData, int32_t length, double** outBuffer);
typedef bool (*AParcel_charArrayAllocator)(void* arrayData, int32_t length, char16_t** outBuffer);
typedef bool (*AParcel_byteArrayAllocator)(void* arrayData, int32_t length, int8_t** outBuffer);

// Bool arrays are reached element by element, since a container may pack them.
typedef bool (*AParcel_boolArrayAllocator)(void* arrayData, int32_t length);
typedef bool (*AParcel_boolArrayGetter)(const void* arrayData, size_t index);
typedef void (*AParcel_boolArraySetter)(void* arrayData, size_t index, bool value);

// --- The parcel object and its position -----------------------------------------------------

// A new, empty parcel; null if memory runs out.
__attribute__((visibility("default"))) AParcel* AParcel_create(void);

// Frees a parcel and releases the binders and descriptors it holds. Null is accepted.
__attribute__((visibility("default"))) void AParcel_delete(AParcel* parcel);

// Empties the parcel: no data, no objects, position 0.
__attribute__((visibility("default"))) binder_status_t AParcel_reset(AParcel* parcel);

// The number of data bytes.
__attribute__((visibility("default"))) int32_t AParcel_getDataSize(const AParcel* parcel);

// The current position in the data, in bytes.
__attribute__((visibility("default"))) int32_t AParcel_getDataPosition(const AParcel* parcel);

// Moves the position. Negative: STATUS_BAD_VALUE. A position past the data is accepted: writes
// there grow the data (zero-filled), reads there fail with STATUS_NOT_ENOUGH_DATA.
__attribute__((visibility("default"))) binder_status_t AParcel_setDataPosition(
    const AParcel* parcel, int32_t position);

// Copies data bytes [start, start + len) into `buffer`. A parcel that holds binders or
// descriptors cannot be flattened to bytes: STATUS_INVALID_OPERATION. A range outside the data:
// STATUS_BAD_VALUE.
__attribute__((visibility("default"))) binder_status_t AParcel_marshal(const AParcel* parcel,
                                                                       uint8_t* buffer,
                                                                       size_t start, size_t len);

// Replaces the contents of the parcel with a copy of `len` bytes (no objects), position 0.
__attribute__((visibility("default"))) binder_status_t AParcel_unmarshal(AParcel* parcel,
                                                                         const uint8_t* buffer,
                                                                         size_t len);

// --- Scalars: int64, uint64 and double take 8 bytes, all others 4 ------------------------------

__attribute__((visibility("default"))) binder_status_t AParcel_writeInt32(AParcel* parcel,
                                                                          int32_t value);
__attribute__((visibility("default"))) binder_status_t AParcel_writeUint32(AParcel* parcel,
                                                                           uint32_t value);
__attribute__((visibility("default"))) binder_status_t AParcel_writeInt64(AParcel* parcel,
                                                                          int64_t value);
__attribute__((visibility("default"))) binder_status_t AParcel_writeUint64(AParcel* parcel,
                                                                           uint64_t value);
__attribute__((visibility("default"))) binder_status_t AParcel_writeFloat(AParcel* parcel,
                                                                          float value);
__attribute__((visibility("default"))) binder_status_t AParcel_writeDouble(AParcel* parcel,
                                                                           double value);
__attribute__((visibility("default"))) binder_status_t AParcel_writeBool(AParcel* parcel,
                                                                         bool value);
__attribute__((visibility("default"))) binder_status_t AParcel_writeChar(AParcel* parcel,
                                                                         char16_t value);
__attribute__((visibility("default"))) binder_status_t AParcel_writeByte(AParcel* parcel,
                                                                         int8_t value);

__attribute__((visibility("default"))) binder_status_t AParcel_readInt32(const AParcel* parcel,
                                                                         int32_t* value);
__attribute__((visibility("default"))) binder_status_t AParcel_readUint32(const AParcel* parcel,
                                                                          uint32_t* value);
__attribute__((visibility("default"))) binder_status_t AParcel_readInt64(const AParcel* parcel,
                                                                         int64_t* value);
__attribute__((visibility("default"))) binder_status_t AParcel_readUint64(const AParcel* parcel,
                                                                          uint64_t* value);
__attribute__((visibility("default"))) binder_status_t AParcel_readFloat(const AParcel* parcel,
                                                                         float* value);
__attribute__((visibility("default"))) binder_status_t AParcel_readDouble(const AParcel* parcel,
                                                                          double* value);
__attribute__((visibility("default"))) binder_status_t AParcel_readBool(const AParcel* parcel,
                                                                        bool* value);
__attribute__((visibility("default"))) binder_status_t AParcel_readChar(const AParcel* parcel,
                                                                        char16_t* value);
__attribute__((visibility("default"))) binder_status_t AParcel_readByte(const AParcel* parcel,
                                                                        int8_t* value);

// --- Binders, descriptors and status headers ------------------------------------------------

// Writes a strong binder (null allowed). The parcel takes its own strong reference.
__attribute__((visibility("default"))) binder_status_t AParcel_writeStrongBinder(AParcel* parcel,
                                                                                 AIBinder* binder);

// Reads a strong binder into *binder (null for a null binder) with a strong reference for the
// caller. Bytes that look like a binder but were not written as one: STATUS_BAD_TYPE.
__attribute__((visibility("default"))) binder_status_t AParcel_readStrongBinder(
    const AParcel* parcel, AIBinder** binder);

// Writes a descriptor; the parcel keeps its own duplicate, the caller keeps `fd`. -1 writes null.
__attribute__((visibility("default"))) binder_status_t AParcel_writeParcelFileDescriptor(
    AParcel* parcel, int fd);

// Reads a descriptor into *fd: a new descriptor the caller owns, or -1 for null.
__attribute__((visibility("default"))) binder_status_t AParcel_readParcelFileDescriptor(
    const AParcel* parcel, int* fd);

// Writes the header of a reply for `status`. A status made from a transaction error
// (EX_TRANSACTION_FAILED) writes nothing and returns its status code.
__attribute__((visibility("default"))) binder_status_t AParcel_writeStatusHeader(
    AParcel* parcel, const AStatus* status);

// Reads the header of a reply into *status, a new status the caller owns.
__attribute__((visibility("default"))) binder_status_t AParcel_readStatusHeader(
    const AParcel* parcel, AStatus** status);

// --- Strings: UTF-8 in memory, UTF-16 in the parcel -----------------------------------------

// Writes `length` bytes of UTF-8 at `string`; a null string with length -1 writes null.
// Invalid UTF-8: STATUS_BAD_VALUE.
__attribute__((visibility("default"))) binder_status_t AParcel_writeString(AParcel* parcel,
                                                                           const char* string,
                                                                           int32_t length);

// Reads a string as UTF-8 through `allocator`, which receives the byte length plus one (the
// NUL is written too), or -1 for null. Invalid UTF-16: STATUS_BAD_VALUE.
__attribute__((visibility("default"))) binder_status_t AParcel_readString(
    const AParcel* parcel, void* stringData, AParcel_stringAllocator allocator);

// Writes `length` strings obtained through `getter` (-1 with any data writes a null array).
__attribute__((visibility("default"))) binder_status_t AParcel_writeStringArray(
    AParcel* parcel, const void* arrayData, int32_t length,
    AParcel_stringArrayElementGetter getter);

__attribute__((visibility("default"))) binder_status_t AParcel_readStringArray(
    const AParcel* parcel, void* arrayData, AParcel_stringArrayAllocator allocator,
    AParcel_stringArrayElementAllocator elementAllocator);

// --- Arrays: int32 length, then the elements; null is -1 alone ------------------------------
//
// Writing: -1 with null data writes a null array; null data with a positive length, or a length
// below -1, is STATUS_BAD_VALUE.

__attribute__((visibility("default"))) binder_status_t AParcel_writeParcelableArray(
    AParcel* parcel, const void* arrayData, int32_t length,
    AParcel_writeParcelableElement elementWriter);
__attribute__((visibility("default"))) binder_status_t AParcel_readParcelableArray(
    const AParcel* parcel, void* arrayData, AParcel_parcelableArrayAllocator allocator,
    AParcel_readParcelableElement elementReader);

__attribute__((visibility("default"))) binder_status_t AParcel_writeInt32Array(
    AParcel* parcel, const int32_t* arrayData, int32_t length);
__attribute__((visibility("default"))) binder_status_t AParcel_writeUint32Array(
    AParcel* parcel, const uint32_t* arrayData, int32_t length);
__attribute__((visibility("default"))) binder_status_t AParcel_writeInt64Array(
    AParcel* parcel, const int64_t* arrayData, int32_t length);
__attribute__((visibility("default"))) binder_status_t AParcel_writeUint64Array(
    AParcel* parcel, const uint64_t* arrayData, int32_t length);
__attribute__((visibility("default"))) binder_status_t AParcel_writeFloatArray(
    AParcel* parcel, const float* arrayData, int32_t length);
__attribute__((visibility("default"))) binder_status_t AParcel_writeDoubleArray(
    AParcel* parcel, const double* arrayData, int32_t length);
__attribute__((visibility("default"))) binder_status_t AParcel_writeBoolArray(
    AParcel* parcel, const void* arrayData, int32_t length, AParcel_boolArrayGetter getter);
__attribute__((visibility("default"))) binder_status_t AParcel_writeCharArray(
    AParcel* parcel, const char16_t* arrayData, int32_t length);
__attribute__((visibility("default"))) binder_status_t AParcel_writeByteArray(
    AParcel* parcel, const int8_t* arrayData, int32_t length);

__attribute__((visibility("default"))) binder_status_t AParcel_readInt32Array(
    const AParcel* parcel, void* arrayData, AParcel_int32ArrayAllocator allocator);
__attribute__((visibility("default"))) binder_status_t AParcel_readUint32Array(
    const AParcel* parcel, void* arrayData, AParcel_uint32ArrayAllocator allocator);
__attribute__((visibility("default"))) binder_status_t AParcel_readInt64Array(
    const AParcel* parcel, void* arrayData, AParcel_int64ArrayAllocator allocator);
__attribute__((visibility("default"))) binder_status_t AParcel_readUint64Array(
    const AParcel* parcel, void* arrayData, AParcel_uint64ArrayAllocator allocator);
__attribute__((visibility("default"))) binder_status_t AParcel_readFloatArray(
    const AParcel* parcel, void* arrayData, AParcel_floatArrayAllocator allocator);
__attribute__((visibility("default"))) binder_status_t AParcel_readDoubleArray(
    const AParcel* parcel, void* arrayData, AParcel_doubleArrayAllocator allocator);
__attribute__((visibility("default"))) binder_status_t AParcel_readBoolArray(
    const AParcel* parcel, void* arrayData, AParcel_boolArrayAllocator allocator,
    AParcel_boolArraySetter setter);
__attribute__((visibility("default"))) binder_status_t AParcel_readCharArray(
    const AParcel* parcel, void* arrayData, AParcel_charArrayAllocator allocator);
__attribute__((visibility("default"))) binder_status_t AParcel_readByteArray(
    const AParcel* parcel, void* arrayData, AParcel_byteArrayAllocator allocator);

// Appends bytes [start, start + size) of `from` at the end of `to`, with the binders and
// descriptors inside that range (each binder gains a reference, each descriptor is duplicated);
// `to`'s position ends after them. STATUS_BAD_VALUE for a range outside `from`'s data or one that
// cuts through an object (API 31).
__attribute__((visibility("default"))) binder_status_t AParcel_appendFrom(const AParcel* from,
                                                                          AParcel* to,
                                                                          int32_t start,
                                                                          int32_t size);

#ifdef __cplusplus
}  // extern "C"
#endif
