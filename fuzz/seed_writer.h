// What every seed set of the corpus generator shares: where seeds are written, and the parcels,
// statuses and scripted answers made with the platform's and the package's own writers.
//
// Threads: the generator is single-threaded; setSeedRoot is called once before any seed is
// written. Every failure (a writer that refuses, a file that cannot be written) ends the program
// with a message, since a corpus with a seed missing must not look complete.
#pragma once

#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "parcel_recipe.h"

namespace seeds {

// Seeds go to <root>/<target>/<name>; makes <root> (once).
void setSeedRoot(const std::string& root);
void writeSeed(const std::string& target, const std::string& name, const fuzz::ByteWriter& seed);

// Ends the generator unless `status` is STATUS_OK.
void check(binder_status_t status, const char* what);

// A callback that answers every call with success, to stand at binder offsets.
class SeedCallback : public aidl::vendor::zorva::hardware::securecamera::BnInfoCallback {
 public:
  ndk::ScopedAStatus onReceiveCameraInfo(int32_t, int32_t, const std::vector<uint8_t>&) override {
    return ndk::ScopedAStatus::ok();
  }
};

// The recipe of a parcel that `fill` writes; its binders are told apart as proxies, callbacks
// and other local binders.
fuzz::ParcelRecipe recipeOf(const std::function<void(AParcel*)>& fill);

void writeBytes(AParcel* parcel, const std::vector<uint8_t>& bytes);
// Writes the header of `status` and deletes it.
void writeStatus(AParcel* parcel, AStatus* status);
// A fresh descriptor of /dev/null, owned by the caller.
int devNull();

// A scripted answer of the proxy and client_session inputs: the reply a real service would send.
void answer(fuzz::ByteWriter& script, const std::function<void(AParcel*)>& fill);
// A reply of an ok status and `result`.
std::function<void(AParcel*)> okResult(int32_t result);

// The seed sets, each in its own file: those of the transport-free targets, of the socket
// transport's and of the driver transport's.
void writeCoreSeeds();
void writeSocketSeeds();
void writeDriverSeeds();

}  // namespace seeds
