// Helpers shared by the package tests: hand-built transactions on a binder, and counting the
// process's open file descriptors (tests/support's process_counts.h).
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_stability.h>
#include <android/binder_status.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "process_counts.h"

namespace package_test {

// The result of one transaction: the platform's code and, on STATUS_OK, the reply positioned at
// its start.
struct Reply {
  binder_status_t code = STATUS_UNKNOWN_ERROR;
  ndk::ScopedAParcel parcel;
};

// Prepares a request on `binder`, lets `write` add the elements after the interface token and
// transacts `code` with the package's flags.
inline Reply transact(const ndk::SpAIBinder& binder, transaction_code_t code,
                      const std::function<void(AParcel*)>& write = nullptr) {
  Reply reply;
  ndk::ScopedAParcel request;
  reply.code = AIBinder_prepareTransaction(binder.get(), request.getR());
  if (reply.code != STATUS_OK) return reply;
  if (write) write(request.get());
  reply.code = AIBinder_transact(binder.get(), code, request.getR(), reply.parcel.getR(),
                                 FLAG_PRIVATE_VENDOR);
  return reply;
}

// Reads the status header of a reply.
inline ndk::ScopedAStatus readStatus(const AParcel* parcel) {
  ndk::ScopedAStatus status;
  EXPECT_EQ(AParcel_readStatusHeader(parcel, status.getR()), STATUS_OK);
  return status;
}

inline bool atEnd(const AParcel* parcel) {
  return AParcel_getDataPosition(parcel) == AParcel_getDataSize(parcel);
}

inline void writeBytes(AParcel* parcel, const std::vector<uint8_t>& data) {
  ASSERT_EQ(AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(data.data()),
                                   static_cast<int32_t>(data.size())),
            STATUS_OK);
}

inline bool byteAllocator(void* vectorData, int32_t length, int8_t** buffer) {
  if (length < 0) return false;
  auto* vec = static_cast<std::vector<uint8_t>*>(vectorData);
  vec->resize(static_cast<size_t>(length));
  *buffer = reinterpret_cast<int8_t*>(vec->data());
  return true;
}

inline std::vector<uint8_t> readBytes(const AParcel* parcel) {
  std::vector<uint8_t> data;
  EXPECT_EQ(AParcel_readByteArray(parcel, &data, byteAllocator), STATUS_OK);
  return data;
}

inline int32_t readInt(const AParcel* parcel) {
  int32_t value = 0;
  EXPECT_EQ(AParcel_readInt32(parcel, &value), STATUS_OK);
  return value;
}

inline bool stringAllocator(void* stringData, int32_t length, char** buffer) {
  if (length < 1) return false;
  auto* str = static_cast<std::string*>(stringData);
  str->resize(static_cast<size_t>(length) - 1);
  *buffer = &(*str)[0];
  return true;
}

inline std::string readString(const AParcel* parcel) {
  std::string value;
  EXPECT_EQ(AParcel_readString(parcel, &value, stringAllocator), STATUS_OK);
  return value;
}

inline void writeString(AParcel* parcel, const std::string& value) {
  ASSERT_EQ(AParcel_writeString(parcel, value.c_str(), static_cast<int32_t>(value.size())),
            STATUS_OK);
}

inline void writeOkHeader(AParcel* parcel) {
  ndk::ScopedAStatus ok(AStatus_newOk());
  ASSERT_EQ(AParcel_writeStatusHeader(parcel, ok.get()), STATUS_OK);
}

using binder_test::openFdCount;

// A new anonymous file, owned by the caller.
inline ndk::ScopedFileDescriptor makeMemfd(const char* name) {
  return ndk::ScopedFileDescriptor(memfd_create(name, MFD_CLOEXEC));
}

}  // namespace package_test
