// Helpers shared by the parcel tests: parcel bytes, byte literals, open-descriptor counts and
// allocators that record how they were called.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "inert_class.h"
#include "process_counts.h"

namespace parcel_test {

using Bytes = std::vector<uint8_t>;

// The data bytes of a parcel that holds no objects.
inline Bytes bytesOf(const AParcel* parcel) {
  Bytes bytes(static_cast<size_t>(AParcel_getDataSize(parcel)));
  EXPECT_EQ(STATUS_OK, AParcel_marshal(parcel, bytes.data(), 0, bytes.size()));
  return bytes;
}

// A parcel holding `bytes`, position 0.
inline ndk::ScopedAParcel parcelOf(const Bytes& bytes) {
  ndk::ScopedAParcel parcel(AParcel_create());
  EXPECT_EQ(STATUS_OK, AParcel_unmarshal(parcel.get(), bytes.data(), bytes.size()));
  return parcel;
}

// Little-endian words, for building parcels by hand.
inline Bytes words(std::initializer_list<int32_t> values) {
  Bytes bytes;
  for (int32_t value : values) {
    auto u = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(u >> shift));
  }
  return bytes;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline std::string hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[byte >> 4];
    text += digits[byte & 0xf];
  }
  return text;
}

using binder_test::openFdCount;  // tests/support's process_counts.h

// An array allocator that records its calls and grants or refuses them.
struct RecordingArray {
  bool grant = true;
  int calls = 0;
  int32_t lastLength = 0;
  std::vector<int64_t> storage;  // room for every element type used in the tests
};

template <typename T>
bool recordingAllocator(void* arrayData, int32_t length, T** outBuffer) {
  auto* record = static_cast<RecordingArray*>(arrayData);
  ++record->calls;
  record->lastLength = length;
  if (!record->grant) return false;
  if (length < 0) return true;
  record->storage.assign(static_cast<size_t>(length), 0);
  *outBuffer = reinterpret_cast<T*>(record->storage.data());
  return true;
}

inline bool recordingStringAllocator(void* stringData, int32_t length, char** buffer) {
  auto* record = static_cast<RecordingArray*>(stringData);
  ++record->calls;
  record->lastLength = length;
  if (!record->grant) return false;
  if (length < 0) return true;
  record->storage.assign(static_cast<size_t>(length) / sizeof(int64_t) + 1, 0);
  *buffer = reinterpret_cast<char*>(record->storage.data());
  return true;
}

inline bool recordingSizer(void* arrayData, int32_t length) {
  auto* record = static_cast<RecordingArray*>(arrayData);
  ++record->calls;
  record->lastLength = length;
  return record->grant;
}

// A new binder (+1) of a class whose transactions all fail, for tests that only move references.
inline AIBinder* newInertBinder() {
  return AIBinder_new(binder_test::inertClass("parcel.test.IInert"), nullptr);
}

}  // namespace parcel_test
