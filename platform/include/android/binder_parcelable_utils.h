// ndk::AParcelableHolder: a field that carries any parcelable of a given stability, unknown to
// the interface that declares the field (extension parcelables). Header-only.
//
// The holder keeps the parcelable as bytes in a parcel of its own: setParcelable writes the
// parcelable's descriptor and its fields there, getParcelable reads them back as the type asked
// for (nothing if the descriptor differs). On the wire the holder is its stability word, the
// size of those bytes, then the bytes themselves, binders and descriptors included.
//
// Ownership: the holder owns its parcel; a copy holds a copy of the bytes (binders gain a
// reference, descriptors are duplicated). Threads: one holder must not be used from two threads
// at once.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>

#include <cstdint>
#include <optional>
#include <string>

namespace ndk {

// How far a parcelable may travel: within one partition (local) or across them (VINTF).
typedef int32_t parcelable_stability_t;
enum {
  STABILITY_LOCAL = 0,
  STABILITY_VINTF = 1,
};

class AParcelableHolder {
 public:
  AParcelableHolder() = delete;
  explicit AParcelableHolder(parcelable_stability_t stability)
      : mParcel(AParcel_create()), mStability(stability) {}
  AParcelableHolder(const AParcelableHolder& other)
      : mParcel(AParcel_create()), mStability(other.mStability) {
    copyFrom(other);
  }
  AParcelableHolder& operator=(const AParcelableHolder& other) {
    if (this != &other) {
      reset();
      mStability = other.mStability;
      copyFrom(other);
    }
    return *this;
  }
  AParcelableHolder(AParcelableHolder&& other) = default;
  AParcelableHolder& operator=(AParcelableHolder&& other) = default;
  virtual ~AParcelableHolder() = default;

  binder_status_t writeToParcel(AParcel* parcel) const {
    binder_status_t status = AParcel_writeInt32(parcel, static_cast<int32_t>(mStability));
    if (status != STATUS_OK) return status;
    const int32_t size = mParcel.get() == nullptr ? 0 : AParcel_getDataSize(mParcel.get());
    status = AParcel_writeInt32(parcel, size);
    if (status != STATUS_OK || size == 0) return status;
    return AParcel_appendFrom(mParcel.get(), parcel, 0, size);
  }

  // Reads a holder written by writeToParcel. STATUS_BAD_VALUE if its stability is not this
  // holder's or its size does not fit in the parcel.
  binder_status_t readFromParcel(const AParcel* parcel) {
    reset();
    int32_t stability = 0;
    binder_status_t status = AParcel_readInt32(parcel, &stability);
    if (status != STATUS_OK) return status;
    if (stability != static_cast<int32_t>(mStability)) return STATUS_BAD_VALUE;
    int32_t size = 0;
    status = AParcel_readInt32(parcel, &size);
    if (status != STATUS_OK) return status;
    if (size < 0) return STATUS_BAD_VALUE;
    if (size == 0) return STATUS_OK;
    if (mParcel.get() == nullptr) return STATUS_NO_MEMORY;
    const int32_t start = AParcel_getDataPosition(parcel);
    if (start > INT32_MAX - size) return STATUS_BAD_VALUE;
    status = AParcel_appendFrom(parcel, mParcel.get(), start, size);
    if (status != STATUS_OK) return status;
    return AParcel_setDataPosition(parcel, start + size);
  }

  // Holds `parcelable`. STATUS_BAD_VALUE for a parcelable less stable than the holder.
  template <typename T>
  binder_status_t setParcelable(const T& parcelable) {
    if (mStability > T::_aidl_stability) return STATUS_BAD_VALUE;
    if (mParcel.get() == nullptr) return STATUS_NO_MEMORY;
    reset();
    binder_status_t status = ndk::AParcel_writeString(mParcel.get(), std::string(T::descriptor));
    if (status != STATUS_OK) return status;
    return parcelable.writeToParcel(mParcel.get());
  }

  // The held parcelable in *out if it is a T; *out empty if the holder is empty or holds another
  // type (STATUS_OK in both cases), or if reading it fails (that status).
  template <typename T>
  binder_status_t getParcelable(std::optional<T>* out) const {
    out->reset();
    if (mParcel.get() == nullptr || AParcel_getDataSize(mParcel.get()) == 0) return STATUS_OK;
    binder_status_t status = AParcel_setDataPosition(mParcel.get(), 0);
    if (status != STATUS_OK) return status;
    std::string descriptor;
    status = ndk::AParcel_readString(mParcel.get(), &descriptor);
    if (status != STATUS_OK) return status;
    if (descriptor != T::descriptor) return STATUS_OK;
    out->emplace();
    status = (*out)->readFromParcel(mParcel.get());
    if (status != STATUS_OK) out->reset();
    return status;
  }

  void reset() {
    if (mParcel.get() != nullptr) AParcel_reset(mParcel.get());
  }

  parcelable_stability_t getStability() const { return mStability; }

  // Holders compare by identity of their parcels, as generated parcelables compare fields.
  bool operator==(const AParcelableHolder& rhs) const { return mParcel.get() == rhs.mParcel.get(); }
  bool operator!=(const AParcelableHolder& rhs) const { return mParcel.get() != rhs.mParcel.get(); }
  bool operator<(const AParcelableHolder& rhs) const { return mParcel.get() < rhs.mParcel.get(); }
  bool operator<=(const AParcelableHolder& rhs) const { return mParcel.get() <= rhs.mParcel.get(); }
  bool operator>(const AParcelableHolder& rhs) const { return mParcel.get() > rhs.mParcel.get(); }
  bool operator>=(const AParcelableHolder& rhs) const { return mParcel.get() >= rhs.mParcel.get(); }

 private:
  void copyFrom(const AParcelableHolder& other) {
    if (mParcel.get() == nullptr || other.mParcel.get() == nullptr) return;
    const int32_t size = AParcel_getDataSize(other.mParcel.get());
    if (size > 0) (void)AParcel_appendFrom(other.mParcel.get(), mParcel.get(), 0, size);
  }

  mutable ndk::ScopedAParcel mParcel;
  parcelable_stability_t mStability;
};

}  // namespace ndk
