// AParcel_stringAllocator that fills a std::string (the binder core's own reads of strings): the
// one the C++ utilities give applications, so both read strings alike.
#pragma once

#include <android/binder_parcel_utils.h>

namespace binder_host {

// `stringData` is a std::string*. `length` counts the terminating NUL; null strings (-1) are
// refused.
inline bool stdStringAllocator(void* stringData, int32_t length, char** buffer) {
  return ::ndk::AParcel_stdStringAllocator(stringData, length, buffer);
}

}  // namespace binder_host
