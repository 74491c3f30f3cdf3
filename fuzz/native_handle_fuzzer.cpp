// NativeHandle::readFromParcel on a parcel built from arbitrary bytes and objects (descriptors
// where the recipe puts them, binders elsewhere).
//
// Input: a parcel recipe, then u8 (bit 0: read twice into the same handle, so a second read must
// replace what the first one left).
//
// Oracles: every descriptor a handle holds is open; a handle read successfully writes and reads
// back equal (same ints, same number of descriptors); a failed read leaves nothing open; once
// the handles are gone no descriptor, binder or proxy made for the input is still alive.
#include <aidl/android/hardware/common/NativeHandle.h>
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <fcntl.h>

#include <cstdint>
#include <memory>

#include "fuzz_input.h"
#include "fuzz_objects.h"
#include "parcel_recipe.h"
#include "scripted_connection.h"

namespace {

using aidl::android::hardware::common::NativeHandle;
using fuzz::fail;

void expectOpen(const NativeHandle& handle) {
  for (const ndk::ScopedFileDescriptor& fd : handle.fds) {
    if (fd.get() >= 0 && fcntl(fd.get(), F_GETFD) < 0) fail("handle holds a closed descriptor");
  }
}

void expectRoundTrip(const NativeHandle& handle) {
  ndk::ScopedAParcel parcel(AParcel_create());
  if (handle.writeToParcel(parcel.get()) != STATUS_OK) fail("decoded handle does not write");
  if (AParcel_setDataPosition(parcel.get(), 0) != STATUS_OK) fail("rewind failed");
  NativeHandle again;
  if (again.readFromParcel(parcel.get()) != STATUS_OK) fail("written handle does not read back");
  if (again.ints != handle.ints || again.fds.size() != handle.fds.size()) {
    fail("handle round trip changed the handle");
  }
  expectOpen(again);
  if (AParcel_getDataPosition(parcel.get()) != AParcel_getDataSize(parcel.get())) {
    fail("handle read did not consume what was written");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  fuzz::ResourceBaseline baseline;
  auto connection = std::make_shared<fuzz::ScriptedConnection>("fuzz.IObject");
  {
    fuzz::StandardObjects objects;
    objects.connection = connection;
    fuzz::ParcelRecipe recipe = fuzz::ParcelRecipe::read(in);
    bool twice = in.flag();
    ndk::ScopedAParcel parcel(AParcel_create());
    (void)fuzz::buildParcel(recipe, objects, parcel.get());
    NativeHandle handle;
    for (int round = 0; round < (twice ? 2 : 1); ++round) {
      if (handle.readFromParcel(parcel.get()) == STATUS_OK) {
        expectOpen(handle);
        expectRoundTrip(handle);
      }
    }
  }
  baseline.expectUnchanged("native_handle", connection.get());
  return 0;
}
