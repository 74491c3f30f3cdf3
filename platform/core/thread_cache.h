// A per-thread cache of freed objects of one type, so that the objects every call makes and drops
// (its request and reply parcels, its status) are reused by the next call on the same thread
// instead of going back to the heap. A thread keeps at most N objects; they are deleted when the
// thread ends. Only the calling thread's cache is ever touched, so no locking.
//
// An object handed to keep() must already be in the state a fresh one has (the caller resets it),
// apart from allocations it may keep for reuse; take() gives it back as it was kept.
//
// Objects freed from other thread-local destructors after this thread's cache was released are
// refused by keep() and deleted by the caller as before. Under AddressSanitizer nothing is kept,
// so that a use after delete is still reported; built with SC_KEEP_FREED_UNDER_ASAN the cache
// stays on and a kept object is poisoned until take() hands it out again, so that a use of an
// object after its delete is reported while it waits in the cache.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace binder_host {

#if defined(__SANITIZE_ADDRESS__) && !defined(SC_KEEP_FREED_UNDER_ASAN)
inline constexpr bool kThreadCacheEnabled = false;
#else
inline constexpr bool kThreadCacheEnabled = true;
#endif

// Marks a kept object's memory unusable until it is handed out again, and usable again then
// (AddressSanitizer only).
template <typename T>
inline void markKept(T* object, bool kept) {
#if defined(__SANITIZE_ADDRESS__)
  if (kept) {
    ASAN_POISON_MEMORY_REGION(object, sizeof(T));
  } else {
    ASAN_UNPOISON_MEMORY_REGION(object, sizeof(T));
  }
#else
  (void)object;
  (void)kept;
#endif
}

template <typename T, size_t N>
class ThreadCache {
 public:
  // An object this thread kept earlier, or null.
  static T* take() {
    Slots& slots = slots_;
    if (!kThreadCacheEnabled || slots.count == 0) return nullptr;
    T* object = slots.items[--slots.count];
    markKept(object, false);
    return object;
  }

  // Keeps `object` for this thread and returns true; false when the cache is full or the thread
  // is ending (the caller then deletes it). take() hands out the most recently kept object first,
  // or, with `last`, this one after all the others (one that kept no allocation worth reusing).
  static bool keep(T* object, bool last = false) {
    Slots& slots = slots_;
    if (!kThreadCacheEnabled || slots.state == State::kReleased || slots.count == N) return false;
    if (slots.state == State::kUnused) {
      thread_local Releaser releaser;
      (void)releaser;
      slots.state = State::kHeld;
    }
    size_t at = slots.count++;
    if (last) {
      for (; at > 0; --at) slots.items[at] = slots.items[at - 1];
    }
    slots.items[at] = object;
    markKept(object, true);
    return true;
  }

 private:
  enum class State : uint8_t { kUnused, kHeld, kReleased };

  // Trivially destructible, so that it stays valid while other thread-local destructors run.
  struct Slots {
    T* items[N];
    size_t count;
    State state;
  };

  struct Releaser {
    ~Releaser() {
      Slots& slots = slots_;
      slots.state = State::kReleased;
      while (slots.count > 0) {
        T* object = slots.items[--slots.count];
        markKept(object, false);
        delete object;
      }
    }
  };

  static inline thread_local Slots slots_{};
};

}  // namespace binder_host
