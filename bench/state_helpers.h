// Small helpers the benchmark bodies share: reaching the bench service and stopping a benchmark
// with a clear message when a call fails (the run then reports the error instead of a time).
#pragma once

#include <android/binder_auto_utils.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "service_process.h"

namespace bench {

// The service's proxy, or null after marking `state` as failed.
inline std::shared_ptr<aidl::vendor::zorva::hardware::securecamera::ISecureCamera> cameraOrSkip(
    benchmark::State& state) {
  ServiceProcess& service = ServiceProcess::get();
  if (!service.ok()) {
    state.SkipWithError(("bench service: " + service.error()).c_str());
    return nullptr;
  }
  return service.camera();
}

// True when `status` is OK; otherwise marks `state` as failed with `what` and the status.
inline bool callOk(benchmark::State& state, const ndk::ScopedAStatus& status, const char* what) {
  if (status.isOk()) return true;
  state.SkipWithError((std::string(what) + ": " + status.getDescription()).c_str());
  return false;
}

}  // namespace bench
