// AParcel_stringAllocator that fills a std::string (the binder core's own reads of strings).
#pragma once

#include <cstdint>
#include <string>

namespace binder_host {

// `stringData` is a std::string*. `length` counts the terminating NUL; null strings (-1) are
// refused.
inline bool stdStringAllocator(void* stringData, int32_t length, char** buffer) {
  if (length < 1) return false;
  auto* str = static_cast<std::string*>(stringData);
  try {
    str->resize(static_cast<size_t>(length) - 1);
  } catch (...) {
    return false;
  }
  *buffer = &(*str)[0];
  return true;
}

}  // namespace binder_host
