// The IInfoCallback the client side of the benchmarks hands to the service: it only answers, so
// a callback round trip measures the call path alone.
//
// Threads: may be called on several binder threads at once; it has no state.
#pragma once

#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>

namespace bench {

class BenchCallback : public aidl::vendor::zorva::hardware::securecamera::BnInfoCallback {
 public:
  ndk::ScopedAStatus onReceiveCameraInfo(int32_t /*first*/, int32_t /*second*/,
                                         const std::vector<uint8_t>& /*data*/) override {
    return ndk::ScopedAStatus::ok();
  }
};

}  // namespace bench
