// RAII owners of the binder NDK's handles (header-only).
//
// Ownership: each owner holds exactly one reference or handle and gives it back when destroyed or
// when set() replaces it. SpAIBinder is copyable (a copy takes another strong reference); the
// others are move-only. release() hands the handle back to the caller without freeing it.
//
// Threads: one owner object must not be modified from two threads at once; distinct owners of
// the same underlying object may be used from any threads.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <errno.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

namespace ndk {

// A strong reference to an AIBinder (or none).
class SpAIBinder {
 public:
  SpAIBinder() : mBinder(nullptr) {}
  SpAIBinder(std::nullptr_t) : SpAIBinder() {}  // NOLINT(google-explicit-constructor)
  // Adopts one strong reference that the caller already holds.
  explicit SpAIBinder(AIBinder* binder) : mBinder(binder) {}
  ~SpAIBinder() { set(nullptr); }

  SpAIBinder(const SpAIBinder& other) : mBinder(other.mBinder) { AIBinder_incStrong(mBinder); }
  SpAIBinder& operator=(const SpAIBinder& other) {
    if (this != &other) {
      AIBinder_incStrong(other.mBinder);
      set(other.mBinder);
    }
    return *this;
  }
  SpAIBinder(SpAIBinder&& other) noexcept : mBinder(other.mBinder) { other.mBinder = nullptr; }
  SpAIBinder& operator=(SpAIBinder&& other) noexcept {
    if (this != &other) {
      AIBinder* binder = other.mBinder;
      other.mBinder = nullptr;
      set(binder);
    }
    return *this;
  }

  // Drops the held reference (if any) and adopts `binder`'s.
  void set(AIBinder* binder) {
    AIBinder* old = mBinder;
    mBinder = binder;
    if (old != nullptr) AIBinder_decStrong(old);
  }

  AIBinder* get() const { return mBinder; }

  // For functions that return +1 through an out-parameter. Whatever the pointer receives is
  // adopted; call only on an empty SpAIBinder, or the previous reference leaks.
  AIBinder** getR() { return &mBinder; }

  bool operator==(const SpAIBinder& rhs) const { return mBinder == rhs.mBinder; }
  bool operator!=(const SpAIBinder& rhs) const { return mBinder != rhs.mBinder; }
  bool operator<(const SpAIBinder& rhs) const { return mBinder < rhs.mBinder; }
  bool operator<=(const SpAIBinder& rhs) const { return mBinder <= rhs.mBinder; }
  bool operator>(const SpAIBinder& rhs) const { return mBinder > rhs.mBinder; }
  bool operator>=(const SpAIBinder& rhs) const { return mBinder >= rhs.mBinder; }
  bool operator==(const AIBinder* rhs) const { return mBinder == rhs; }
  bool operator!=(const AIBinder* rhs) const { return mBinder != rhs; }
  bool operator<(const AIBinder* rhs) const { return mBinder < rhs; }
  bool operator<=(const AIBinder* rhs) const { return mBinder <= rhs; }
  bool operator>(const AIBinder* rhs) const { return mBinder > rhs; }
  bool operator>=(const AIBinder* rhs) const { return mBinder >= rhs; }

 private:
  AIBinder* mBinder;
};

namespace impl {

// Owns one handle of type T, freed with Destroy; DEFAULT means "none".
template <typename T, void (*Destroy)(T), T DEFAULT>
class ScopedAResource {
 public:
  explicit ScopedAResource(T a = DEFAULT) : mT(a) {}
  ~ScopedAResource() { set(DEFAULT); }

  ScopedAResource(const ScopedAResource&) = delete;
  ScopedAResource& operator=(const ScopedAResource&) = delete;
  ScopedAResource(ScopedAResource&& other) noexcept : mT(other.release()) {}
  ScopedAResource& operator=(ScopedAResource&& other) noexcept {
    if (this != &other) set(other.release());
    return *this;
  }

  T get() const { return mT; }

  // For functions that create a handle through an out-parameter. Call only on an empty owner, or
  // the previous handle leaks.
  T* getR() { return &mT; }

  // Frees the held handle (if any) and takes ownership of `a`.
  void set(T a) {
    T old = mT;
    mT = a;
    if (old != DEFAULT) Destroy(old);
  }

  // Gives up ownership without freeing.
  [[nodiscard]] T release() {
    T a = mT;
    mT = DEFAULT;
    return a;
  }

 private:
  T mT;
};

}  // namespace impl

using impl::ScopedAResource;

// Owns an AParcel.
class ScopedAParcel : public impl::ScopedAResource<AParcel*, AParcel_delete, nullptr> {
 public:
  explicit ScopedAParcel(AParcel* a = nullptr) : ScopedAResource(a) {}
  ScopedAParcel(ScopedAParcel&&) = default;
  ScopedAParcel& operator=(ScopedAParcel&&) = default;

  // Owners compare by the parcel they hold.
  bool operator==(const ScopedAParcel& rhs) const { return get() == rhs.get(); }
  bool operator!=(const ScopedAParcel& rhs) const { return get() != rhs.get(); }
  bool operator<(const ScopedAParcel& rhs) const { return get() < rhs.get(); }
  bool operator<=(const ScopedAParcel& rhs) const { return get() <= rhs.get(); }
  bool operator>(const ScopedAParcel& rhs) const { return get() > rhs.get(); }
  bool operator>=(const ScopedAParcel& rhs) const { return get() >= rhs.get(); }
};

// Owns an AStatus. An empty owner holds no status at all, which is not ok: it reads as a failed
// transaction with STATUS_UNEXPECTED_NULL.
class ScopedAStatus : public impl::ScopedAResource<AStatus*, AStatus_delete, nullptr> {
 public:
  explicit ScopedAStatus(AStatus* a = nullptr) : ScopedAResource(a) {}
  ScopedAStatus(ScopedAStatus&&) = default;
  ScopedAStatus& operator=(ScopedAStatus&&) = default;

  bool isOk() const { return get() != nullptr && AStatus_isOk(get()); }
  binder_exception_t getExceptionCode() const {
    return get() == nullptr ? EX_TRANSACTION_FAILED : AStatus_getExceptionCode(get());
  }
  int32_t getServiceSpecificError() const {
    return get() == nullptr ? 0 : AStatus_getServiceSpecificError(get());
  }
  binder_status_t getStatus() const {
    return get() == nullptr ? STATUS_UNEXPECTED_NULL : AStatus_getStatus(get());
  }
  const char* getMessage() const { return get() == nullptr ? "" : AStatus_getMessage(get()); }

  // A readable description, e.g. for logs.
  std::string getDescription() const {
    if (get() == nullptr) return "(no status)";
    const char* description = AStatus_getDescription(get());
    if (description == nullptr) return std::string();
    std::string result(description);
    AStatus_deleteDescription(description);
    return result;
  }

  static ScopedAStatus ok() { return ScopedAStatus(AStatus_newOk()); }
  static ScopedAStatus fromStatus(binder_status_t status) {
    return ScopedAStatus(AStatus_fromStatus(status));
  }
  static ScopedAStatus fromExceptionCode(binder_exception_t exception) {
    return ScopedAStatus(AStatus_fromExceptionCode(exception));
  }
  static ScopedAStatus fromExceptionCodeWithMessage(binder_exception_t exception,
                                                    const char* message) {
    return ScopedAStatus(AStatus_fromExceptionCodeWithMessage(exception, message));
  }
  static ScopedAStatus fromServiceSpecificError(int32_t serviceSpecific) {
    return ScopedAStatus(AStatus_fromServiceSpecificError(serviceSpecific));
  }
  static ScopedAStatus fromServiceSpecificErrorWithMessage(int32_t serviceSpecific,
                                                           const char* message) {
    return ScopedAStatus(AStatus_fromServiceSpecificErrorWithMessage(serviceSpecific, message));
  }
};

inline std::ostream& operator<<(std::ostream& os, const ScopedAStatus& status) {
  return os << status.getDescription();
}

// Owns an AIBinder_Weak.
class ScopedAIBinder_Weak
    : public impl::ScopedAResource<AIBinder_Weak*, AIBinder_Weak_delete, nullptr> {
 public:
  explicit ScopedAIBinder_Weak(AIBinder_Weak* a = nullptr) : ScopedAResource(a) {}
  ScopedAIBinder_Weak(ScopedAIBinder_Weak&&) = default;
  ScopedAIBinder_Weak& operator=(ScopedAIBinder_Weak&&) = default;

  // A strong reference if the binder is still alive, else an empty SpAIBinder.
  SpAIBinder promote() const { return SpAIBinder(AIBinder_Weak_promote(get())); }
};

// Owns an AIBinder_DeathRecipient.
class ScopedAIBinder_DeathRecipient
    : public impl::ScopedAResource<AIBinder_DeathRecipient*, AIBinder_DeathRecipient_delete,
                                   nullptr> {
 public:
  explicit ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient* a = nullptr)
      : ScopedAResource(a) {}
  ScopedAIBinder_DeathRecipient(ScopedAIBinder_DeathRecipient&&) = default;
  ScopedAIBinder_DeathRecipient& operator=(ScopedAIBinder_DeathRecipient&&) = default;
};

namespace internal {

// Closes a descriptor owned by a ScopedFileDescriptor; a failure is logged, not fatal.
inline void closeWithError(int fd) {
  if (fd == -1) return;
  if (close(fd) != 0) {
    int err = errno;
    syslog(LOG_ERR, "Could not close FD %d: %s", fd, strerror(err));
  }
}

}  // namespace internal

// Owns a file descriptor; -1 means none.
class ScopedFileDescriptor : public impl::ScopedAResource<int, internal::closeWithError, -1> {
 public:
  explicit ScopedFileDescriptor(int fd = -1) : ScopedAResource(fd) {}
  ScopedFileDescriptor(ScopedFileDescriptor&&) = default;
  ScopedFileDescriptor& operator=(ScopedFileDescriptor&&) = default;

  // A new owner of a duplicate (close-on-exec) of the descriptor; empty if there is none or the
  // duplicate cannot be made.
  ScopedFileDescriptor dup() const {
    if (get() == -1) return ScopedFileDescriptor();
    return ScopedFileDescriptor(fcntl(get(), F_DUPFD_CLOEXEC, 0));
  }

  bool operator==(const ScopedFileDescriptor& rhs) const { return get() == rhs.get(); }
  bool operator!=(const ScopedFileDescriptor& rhs) const { return get() != rhs.get(); }
  bool operator<(const ScopedFileDescriptor& rhs) const { return get() < rhs.get(); }
  bool operator<=(const ScopedFileDescriptor& rhs) const { return get() <= rhs.get(); }
  bool operator>(const ScopedFileDescriptor& rhs) const { return get() > rhs.get(); }
  bool operator>=(const ScopedFileDescriptor& rhs) const { return get() >= rhs.get(); }
};

}  // namespace ndk
