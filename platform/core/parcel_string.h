// Strings in parcels: UTF-8 in memory, UTF-16 on the wire, with strict validation both ways.
// Private to the parcel code.
#pragma once

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace binder_host {

// Converts `size` bytes of UTF-8. False for malformed input: bad lead or continuation bytes,
// truncated or overlong sequences, encoded surrogates, code points above U+10FFFF.
bool utf8ToUtf16(const char* utf8, size_t size, std::u16string* out);

// Converts `count` UTF-16 units. False for an unpaired surrogate.
bool utf16ToUtf8(const char16_t* utf16, size_t count, std::string* out);

// The string item of AParcel_writeString.
binder_status_t writeStringItem(AParcel* parcel, const char* utf8, int32_t length);

// A string item of `units`, already in their wire form.
binder_status_t writeUtf16Item(AParcel* parcel, const std::u16string& units);

// The string item of AParcel_readString. On failure the position is where it was.
binder_status_t readStringItem(const AParcel* parcel, void* stringData,
                               AParcel_stringAllocator allocator);

// Reads a string item into `out`; a null string reads as "" with *isNull set (isNull may be null).
binder_status_t readStdString(const AParcel* parcel, std::string* out, bool* isNull);

}  // namespace binder_host
