/*
 * Turns parcels written with the real binder writers into seed files. A fill function writes a
 * scratch parcel, recipeOf captures it as a recipe, and answer appends that to a script, which
 * writeSeed stores below g_root. setSeedRoot therefore has to run before writeSeed.
 */
#include "seed_writer.h"

#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <android/binder_auto_utils.h>
#include <android/binder_parcel_utils.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace seeds {
namespace {

using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using fuzz::ObjectKind;

std::string g_root;

void makeDirectory(const std::string& dir) {
  // An existing directory is fine, which lets writeSeed call this for every seed. mkdir creates
  // one level only, so the parent must already exist.
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(dir.c_str());
    std::exit(1);
  }
}

ObjectKind classify(AIBinder* binder) {
  const AIBinder_Class* clazz = AIBinder_getClass(binder);
  // Tested before the descriptor, so a remote binder with the callback's class still counts as a
  // proxy.
  if (AIBinder_isRemote(binder)) return ObjectKind::kProxy;
  if (clazz != nullptr &&
      std::strcmp(AIBinder_Class_getDescriptor(clazz), IInfoCallback::descriptor) == 0) {
    return ObjectKind::kCallback;
  }
  return ObjectKind::kLocalBinder;
}

}  // namespace

void setSeedRoot(const std::string& root) {
  g_root = root;
  makeDirectory(g_root);
}

void writeSeed(const std::string& target, const std::string& name, const fuzz::ByteWriter& seed) {
  std::string dir = g_root + "/" + target;
  makeDirectory(dir);
  std::string path = dir + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  // fclose is checked too, because buffered bytes may reach the file only then and a full disk
  // would show up there.
  if (file == nullptr ||
      std::fwrite(seed.data().data(), 1, seed.data().size(), file) != seed.data().size() ||
      std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

void check(binder_status_t status, const char* what) {
  if (status != STATUS_OK) {
    std::fprintf(stderr, "corpus generator: %s failed with %d\n", what, status);
    std::exit(1);
  }
}

fuzz::ParcelRecipe recipeOf(const std::function<void(AParcel*)>& fill) {
  // The scoped parcel is deleted on return, so the recipe is captured while it is still alive.
  ndk::ScopedAParcel parcel(AParcel_create());
  fill(parcel.get());
  return fuzz::ParcelRecipe::capture(parcel.get(), classify);
}

void writeBytes(AParcel* parcel, const std::vector<uint8_t>& bytes) {
  check(ndk::AParcel_writeVector(parcel, bytes), "byte array");
}

void writeStatus(AParcel* parcel, AStatus* status) {
  check(AParcel_writeStatusHeader(parcel, status), "status header");
  AStatus_delete(status);
}

int devNull() {
  return open("/dev/null", O_RDWR | O_CLOEXEC);
}

void answer(fuzz::ByteWriter& script, const std::function<void(AParcel*)>& fill) {
  // 2 is the choice ScriptedConnection reads as a recipe reply.
  script.u8(2);
  recipeOf(fill).write(script);
}

std::function<void(AParcel*)> okResult(int32_t result) {
  // result is captured by value, since the function runs after okResult has returned. The status
  // header goes first, as AIDL replies expect.
  return [result](AParcel* p) {
    writeStatus(p, AStatus_newOk());
    check(AParcel_writeInt32(p, result), "result");
  };
}

}  // namespace seeds
