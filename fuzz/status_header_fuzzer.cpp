// Status headers in both directions.
//
// Input: u8 mode. Mode bit 0 clear: a parcel recipe whose data is read as a status header. Mode
// bit 0 set: a status made from fuzzed arguments (u8 constructor, i32 code, message block) is
// written as a header.
//
// Oracles: a status read or made reports a message (never null) and a description; whatever a
// status header holds survives a write and a second read with the same exception code,
// service-specific error, status code and message; a status made from a transaction error writes
// nothing and returns its status code; no descriptor, binder or proxy outlives the input.
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "fuzz_objects.h"
#include "parcel_recipe.h"

namespace {

using fuzz::fail;

void expectDescribed(const AStatus* status) {
  if (AStatus_getMessage(status) == nullptr) fail("status message is null");
  const char* description = AStatus_getDescription(status);
  if (description == nullptr) fail("status description is null");
  AStatus_deleteDescription(description);
}

bool sameStatus(const AStatus* a, const AStatus* b) {
  return AStatus_isOk(a) == AStatus_isOk(b) &&
         AStatus_getExceptionCode(a) == AStatus_getExceptionCode(b) &&
         AStatus_getServiceSpecificError(a) == AStatus_getServiceSpecificError(b) &&
         AStatus_getStatus(a) == AStatus_getStatus(b) &&
         std::strcmp(AStatus_getMessage(a), AStatus_getMessage(b)) == 0;
}

// Writes `status` as a header, reads it back and compares.
void expectHeaderRoundTrip(const AStatus* status) {
  ndk::ScopedAParcel parcel(AParcel_create());
  binder_status_t written = AParcel_writeStatusHeader(parcel.get(), status);
  if (AStatus_getExceptionCode(status) == EX_TRANSACTION_FAILED) {
    // A transaction error travels as the transaction's result, not inside the reply.
    if (written != AStatus_getStatus(status) || AParcel_getDataSize(parcel.get()) != 0) {
      fail("transaction error written into a status header");
    }
    return;
  }
  if (written != STATUS_OK) {
    // The only refusals allowed: a message the parcel cannot carry (not valid UTF-8), or the
    // exception code that on the wire announces a reply header.
    if (written != STATUS_BAD_VALUE) fail("status header write failed");
    return;
  }
  if (AParcel_setDataPosition(parcel.get(), 0) != STATUS_OK) fail("rewind failed");
  AStatus* again = nullptr;
  if (AParcel_readStatusHeader(parcel.get(), &again) != STATUS_OK || again == nullptr) {
    fail("written status header does not read back");
  }
  bool same = sameStatus(status, again);
  AStatus_delete(again);
  if (!same) fail("status header round trip changed the status");
  if (AParcel_getDataPosition(parcel.get()) != AParcel_getDataSize(parcel.get())) {
    fail("status header read left bytes behind");
  }
}

AStatus* makeStatus(fuzz::ByteReader& in) {
  uint8_t kind = in.u8() % 6;
  int32_t code = in.i32();
  std::string message = in.string();
  switch (kind) {
    case 0:
      return AStatus_newOk();
    case 1:
      return AStatus_fromStatus(code);
    case 2:
      return AStatus_fromExceptionCode(code);
    case 3:
      return AStatus_fromExceptionCodeWithMessage(code, message.c_str());
    case 4:
      return AStatus_fromServiceSpecificError(code);
    default:
      return AStatus_fromServiceSpecificErrorWithMessage(code, message.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  fuzz::ResourceBaseline baseline;
  {
    if ((in.u8() & 1) != 0) {
      AStatus* status = makeStatus(in);
      if (status == nullptr) fail("status constructor returned null");
      expectDescribed(status);
      expectHeaderRoundTrip(status);
      AStatus_delete(status);
    } else {
      fuzz::StandardObjects objects;
      fuzz::ParcelRecipe recipe = fuzz::ParcelRecipe::read(in);
      ndk::ScopedAParcel parcel(AParcel_create());
      (void)fuzz::buildParcel(recipe, objects, parcel.get());
      AStatus* status = nullptr;
      binder_status_t read = AParcel_readStatusHeader(parcel.get(), &status);
      if (read == STATUS_OK) {
        if (status == nullptr) fail("status header read gave no status");
        if (AParcel_getDataPosition(parcel.get()) > AParcel_getDataSize(parcel.get())) {
          fail("status header read ran past the data");
        }
        expectDescribed(status);
        expectHeaderRoundTrip(status);
      }
      AStatus_delete(status);
    }
  }
  baseline.expectUnchanged("status_header");
  return 0;
}
