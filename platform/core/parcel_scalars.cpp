// Scalar items: int64, uint64 and double take 8 bytes; every other scalar takes one 4-byte word
// (bool, char16_t and int8_t are widened to int32).
#include <cstring>

#include "parcel_cursor.h"

namespace {

// The write goes through writeRaw() at the current position, so a scalar written over earlier data
// also drops any transport object it overlaps. T alone decides the width on the wire, which is why
// narrow callers cast to int32_t first.
template <typename T>
binder_status_t writeScalar(AParcel* parcel, T value) {
  // With only these two sizes the padding to 4 adds nothing: a scalar advances the position by
  // exactly 4 or 8 bytes.
  static_assert(sizeof(T) == 4 || sizeof(T) == 8, "scalars take one or two words");
  if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
  return binder_host::writeRaw(parcel, &value, sizeof(value));
}

// T must be the type that was written, since nothing in the data records it. When too few bytes
// remain, the result is STATUS_NOT_ENOUGH_DATA.
template <typename T>
binder_status_t readScalar(const AParcel* parcel, T* value) {
  if (parcel == nullptr || value == nullptr) return STATUS_UNEXPECTED_NULL;
  return binder_host::readRaw(parcel, value, sizeof(T));
}

// A narrow value read from a widened word (only the low bits are kept, as on the wire).
template <typename Narrow>
binder_status_t readNarrow(const AParcel* parcel, Narrow* value) {
  // Checked here because readScalar() is handed the address of the local word and cannot see a
  // null `value`.
  if (value == nullptr) return STATUS_UNEXPECTED_NULL;
  int32_t word = 0;
  binder_status_t status = readScalar(parcel, &word);
  // A word of 0x1ff read as int8_t keeps 0xff and gives -1. On failure *value keeps its old
  // content.
  if (status == STATUS_OK) *value = static_cast<Narrow>(word);
  return status;
}

}  // namespace

binder_status_t AParcel_writeInt32(AParcel* parcel, int32_t value) {
  return writeScalar(parcel, value);
}
binder_status_t AParcel_writeUint32(AParcel* parcel, uint32_t value) {
  return writeScalar(parcel, value);
}
binder_status_t AParcel_writeInt64(AParcel* parcel, int64_t value) {
  return writeScalar(parcel, value);
}
binder_status_t AParcel_writeUint64(AParcel* parcel, uint64_t value) {
  return writeScalar(parcel, value);
}
binder_status_t AParcel_writeFloat(AParcel* parcel, float value) {
  return writeScalar(parcel, value);
}
binder_status_t AParcel_writeDouble(AParcel* parcel, double value) {
  return writeScalar(parcel, value);
}
binder_status_t AParcel_writeBool(AParcel* parcel, bool value) {
  return writeScalar(parcel, static_cast<int32_t>(value ? 1 : 0));
}
// char16_t is unsigned, so the word is zero-extended: 0xffff is written as 65535.
binder_status_t AParcel_writeChar(AParcel* parcel, char16_t value) {
  return writeScalar(parcel, static_cast<int32_t>(value));
}
// The sign is extended: -1 is written as 0xffffffff, and readNarrow() gets -1 back from the low
// byte.
binder_status_t AParcel_writeByte(AParcel* parcel, int8_t value) {
  return writeScalar(parcel, static_cast<int32_t>(value));
}

binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value) {
  return readScalar(parcel, value);
}
binder_status_t AParcel_readUint32(const AParcel* parcel, uint32_t* value) {
  return readScalar(parcel, value);
}
binder_status_t AParcel_readInt64(const AParcel* parcel, int64_t* value) {
  return readScalar(parcel, value);
}
binder_status_t AParcel_readUint64(const AParcel* parcel, uint64_t* value) {
  return readScalar(parcel, value);
}
binder_status_t AParcel_readFloat(const AParcel* parcel, float* value) {
  return readScalar(parcel, value);
}
binder_status_t AParcel_readDouble(const AParcel* parcel, double* value) {
  return readScalar(parcel, value);
}
binder_status_t AParcel_readBool(const AParcel* parcel, bool* value) {
  if (value == nullptr) return STATUS_UNEXPECTED_NULL;
  int32_t word = 0;
  binder_status_t status = readScalar(parcel, &word);
  // Any non-zero word counts as true, so a peer's 2 is accepted although AParcel_writeBool() emits
  // only 0 or 1.
  if (status == STATUS_OK) *value = word != 0;
  return status;
}
binder_status_t AParcel_readChar(const AParcel* parcel, char16_t* value) {
  return readNarrow(parcel, value);
}
binder_status_t AParcel_readByte(const AParcel* parcel, int8_t* value) {
  return readNarrow(parcel, value);
}
