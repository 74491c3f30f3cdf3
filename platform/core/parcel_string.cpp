// String items: int32 count of UTF-16 units (-1 for null), the units, a 16-bit NUL, padding.
// Conversion between UTF-8 and UTF-16 refuses malformed input in either direction, so a peer
// can never make us hand out a string that is not valid UTF-8.
#include "parcel_string.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "parcel_cursor.h"

namespace binder_host {

namespace {

bool isContinuation(unsigned char byte) {
  return (byte & 0xc0) == 0x80;
}

}  // namespace

// Decodes exactly `size` bytes, so an embedded NUL becomes an ordinary zero unit. False means
// either malformed input or no memory, and *out may then hold the part already converted.
bool utf8ToUtf16(const char* utf8, size_t size, std::u16string* out) {
  out->clear();
  try {
    // One unit per byte is enough: sequences of 1, 2 or 3 bytes give one unit and those of 4 bytes
    // give two.
    out->reserve(size);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(utf8);
  size_t i = 0;
  while (i < size) {
    unsigned char lead = in[i];
    char32_t code = 0;
    size_t extra = 0;
    // The allowed range of the second byte excludes overlong forms, surrogates and values above
    // U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead < 0x80) {
      // 0xc0 and 0xc1 match no branch below, because they could only start overlong forms of
      // values under 0x80.
      code = lead;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      code = lead & 0x1f;
      extra = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      code = lead & 0x0f;
      extra = 2;
      // E0 9F BF would spell U+07FF, which fits two bytes, and ED A0 80 would spell the surrogate
      // U+D800.
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      code = lead & 0x07;
      extra = 3;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    // i < size holds here, so the subtraction cannot wrap, and passing this check keeps in[i + k]
    // inside the input.
    if (extra > size - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char byte = in[i + k];
      if (k == 1 ? (byte < low || byte > high) : !isContinuation(byte)) return false;
      // Each following byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82, then 0x20AC.
      code = (code << 6) | (byte & 0x3f);
    }
    i += extra + 1;
    try {
      if (code < 0x10000) {
        out->push_back(static_cast<char16_t>(code));
      } else {
        // U+1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D and whose low ten bits 0x200
        // give 0xDE00.
        code -= 0x10000;
        out->push_back(static_cast<char16_t>(0xd800 + (code >> 10)));
        out->push_back(static_cast<char16_t>(0xdc00 + (code & 0x3ff)));
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  return true;
}

// The inverse of utf8ToUtf16(), with the same meaning of false. Zero units inside `count` are
// converted like any other.
bool utf16ToUtf8(const char16_t* utf16, size_t count, std::string* out) {
  out->clear();
  try {
    // Only a lower bound, as one unit can need three bytes; the appends below may therefore
    // allocate and stay inside the try.
    out->reserve(count);
    for (size_t i = 0; i < count; ++i) {
      char32_t code = utf16[i];
      if (code >= 0xd800 && code <= 0xdbff) {
        // A high surrogate must be followed by a low one. The bound is tested first, so a high
        // surrogate in the last place is refused without reading past `count`.
        if (i + 1 >= count || utf16[i + 1] < 0xdc00 || utf16[i + 1] > 0xdfff) return false;
        code = 0x10000 + ((code - 0xd800) << 10) + (utf16[i + 1] - 0xdc00);
        ++i;
      } else if (code >= 0xdc00 && code <= 0xdfff) {
        return false;
      }
      if (code < 0x80) {
        out->push_back(static_cast<char>(code));
      } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xc0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
      } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xe0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
      } else {
        out->push_back(static_cast<char>(0xf0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// `length` counts UTF-8 bytes without a terminator, and a null string is accepted only with -1.
// Null takes 4 bytes on the wire, while an empty string takes 8: a zero count, the NUL unit and
// two bytes of padding. Conversion comes before any write, so malformed text leaves the parcel as
// it was.
binder_status_t writeStringItem(AParcel* parcel, const char* utf8, int32_t length) {
  if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
  if (utf8 == nullptr) {
    if (length != -1) return STATUS_BAD_VALUE;
    int32_t null = -1;
    return writeRaw(parcel, &null, sizeof(null));
  }
  if (length < 0) return STATUS_BAD_VALUE;
  std::u16string units;
  if (!utf8ToUtf16(utf8, static_cast<size_t>(length), &units)) return STATUS_BAD_VALUE;
  return writeUtf16Item(parcel, units);
}

binder_status_t writeUtf16Item(AParcel* parcel, const std::u16string& units) {
  // At the largest count allowed, 1073741819 units, the item is 2147483644 bytes, still within
  // INT32_MAX, so the cast of the count below cannot overflow.
  if (units.size() > (kMaxParcelSize - 8) / 2) return STATUS_NO_MEMORY;
  // One reservation for the whole item: count, units, NUL (the padding is zeroed by reserve).
  size_t bytes = (units.size() + 1) * sizeof(char16_t);
  uint8_t* out = nullptr;
  binder_status_t status = reserve(parcel, sizeof(int32_t) + bytes, &out);
  if (status != STATUS_OK) return status;
  int32_t count = static_cast<int32_t>(units.size());
  std::memcpy(out, &count, sizeof(count));
  // c_str() ends in a zero unit, so copying size() + 1 units also writes the NUL.
  std::memcpy(out + sizeof(count), units.c_str(), bytes);
  return STATUS_OK;
}

namespace {

// Reads the item's UTF-8 form. *isNull is set for a null string.
binder_status_t readUtf8(const AParcel* parcel, std::string* utf8, bool* isNull) {
  *isNull = false;
  int32_t count = 0;
  binder_status_t status = readRaw(parcel, &count, sizeof(count));
  if (status != STATUS_OK) return status;
  if (count == -1) {
    *isNull = true;
    return STATUS_OK;
  }
  if (count < -1) return STATUS_BAD_VALUE;
  // The NUL is included: a count of 3 needs 8 bytes.
  size_t bytes = (static_cast<size_t>(count) + 1) * sizeof(char16_t);
  // This comes before the allocation below, so a peer's huge count fails here unless the data
  // really holds that many units. The position is not moved back on later errors; the callers
  // restore it.
  const uint8_t* in = readInPlace(parcel, bytes);
  if (in == nullptr) return STATUS_BAD_VALUE;
  std::u16string units;
  try {
    units.resize(static_cast<size_t>(count) + 1);
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  std::memcpy(&units[0], in, bytes);
  // The terminator must be present, but zero units before it are accepted and end up inside the
  // UTF-8 string.
  if (units[static_cast<size_t>(count)] != u'\0') return STATUS_BAD_VALUE;
  if (!utf16ToUtf8(units.data(), static_cast<size_t>(count), utf8)) return STATUS_BAD_VALUE;
  // Keeps size() + 1, the length given to the allocator in readStringItem(), within int32.
  if (utf8->size() >= kMaxParcelSize) return STATUS_BAD_VALUE;
  return STATUS_OK;
}

}  // namespace

// The allocator is called only after the whole item has been validated, so malformed data never
// reaches it. For a null string it gets length -1 and may return false to refuse null; otherwise
// the length includes the NUL and a buffer must come back.
binder_status_t readStringItem(const AParcel* parcel, void* stringData,
                               AParcel_stringAllocator allocator) {
  if (parcel == nullptr || allocator == nullptr) return STATUS_UNEXPECTED_NULL;
  size_t start = parcel->position;
  std::string utf8;
  bool isNull = false;
  binder_status_t status = readUtf8(parcel, &utf8, &isNull);
  if (status == STATUS_OK) {
    char* buffer = nullptr;
    if (isNull) {
      if (!allocator(stringData, -1, &buffer)) status = STATUS_UNEXPECTED_NULL;
    } else if (!allocator(stringData, static_cast<int32_t>(utf8.size() + 1), &buffer) ||
               buffer == nullptr) {
      status = STATUS_NO_MEMORY;
    } else {
      std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
    }
  }
  // A failed read can be repeated from the same item, including after the allocator refused.
  if (status != STATUS_OK) parcel->position = start;
  return status;
}

// Unlike *isNull, *out may already be changed when this fails. A caller that passes no `isNull`,
// as the status header reader does, cannot tell null from empty.
binder_status_t readStdString(const AParcel* parcel, std::string* out, bool* isNull) {
  size_t start = parcel->position;
  bool null = false;
  binder_status_t status = readUtf8(parcel, out, &null);
  if (status != STATUS_OK) {
    parcel->position = start;
    return status;
  }
  // readUtf8() returns before touching the string when the item is null, so old content would
  // otherwise remain.
  if (null) out->clear();
  if (isNull != nullptr) *isNull = null;
  return STATUS_OK;
}

}  // namespace binder_host

binder_status_t AParcel_writeString(AParcel* parcel, const char* string, int32_t length) {
  return binder_host::writeStringItem(parcel, string, length);
}

binder_status_t AParcel_readString(const AParcel* parcel, void* stringData,
                                   AParcel_stringAllocator allocator) {
  return binder_host::readStringItem(parcel, stringData, allocator);
}
