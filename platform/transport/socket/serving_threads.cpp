// The serving threads: a line of jobs and the threads that take them.
#include "socket/serving_threads.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "seam/allocator_trim.h"
#include "seam/parcel_internal.h"
#include "seam/platform_thread.h"
#include "socket/thread_pool.h"

namespace binder_host {
namespace socket_transport {
namespace {

// A serving thread that got no job for this long ends; the next busy moment starts it again.
constexpr auto kIdleEnd = std::chrono::seconds(1);

struct Line {
  std::mutex mutex;
  std::condition_variable jobAdded;
  std::deque<ServingJob> jobs;
  size_t threads = 0;
  size_t idle = 0;                 // threads waiting for a job
  uint64_t idleEnds = 0;           // endIdleServingThreads() calls so far
  std::atomic<size_t> waiting{0};  // jobs.size(), read without the lock
};

// Atomic, as the parent's threads read it and a forked child's handler replaces it: the child
// has none of those threads, but nothing else orders its write after their last reads.
std::atomic<Line*> gLine{nullptr};

void startAfresh() {
  // The parent's line, in a forked child, is left as it is.
  gLine.store(new Line(), std::memory_order_release);
}

Line& line() {
  // A forked child has none of the parent's threads: it starts with a line of its own.
  static const bool made = [] {
    startAfresh();
    pthread_atfork(nullptr, nullptr, startAfresh);
    return true;
  }();
  (void)made;
  return *gLine.load(std::memory_order_acquire);
}

void servingThread(Line* l) {
  std::unique_lock<std::mutex> lock(l->mutex);
  for (;;) {
    ++l->idle;
    const uint64_t ends = l->idleEnds;
    bool got = l->jobAdded.wait_for(lock, kIdleEnd,
                                    [l, ends] { return !l->jobs.empty() || l->idleEnds != ends; });
    got = got && !l->jobs.empty();
    --l->idle;
    if (!got) {
      --l->threads;
      lock.unlock();
      // What the calls it served left free in its arena goes back to the system, its spare
      // first (which would otherwise be freed only as the thread ends, after the trim).
      {
        std::vector<uint8_t> spare;
        takeSpareData(0, &spare);
      }
      giveBackFreeMemory();
      return;
    }
    ServingJob job = std::move(l->jobs.front());
    l->jobs.pop_front();
    l->waiting.store(l->jobs.size(), std::memory_order_relaxed);
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the thread waits again
    lock.lock();
  }
}

}  // namespace

bool serveOnPoolThread(ServingJob job) {
  const size_t limit = callLimit();
  Line& l = line();
  std::unique_lock<std::mutex> lock(l.mutex);
  l.jobs.push_back(std::move(job));
  l.waiting.store(l.jobs.size(), std::memory_order_relaxed);
  if (l.idle >= l.jobs.size()) {
    l.jobAdded.notify_one();
    return true;
  }
  if (l.threads >= limit) return true;  // the first thread that is free takes it
  ++l.threads;
  Line* shared = &l;
  if (startPlatformThread("serve", [shared] { servingThread(shared); })) return true;
  --l.threads;
  if (l.threads > 0) return true;
  l.jobs.pop_back();
  l.waiting.store(l.jobs.size(), std::memory_order_relaxed);
  return false;
}

bool servingJobsWaiting() {
  return line().waiting.load(std::memory_order_relaxed) > 0;
}

void endIdleServingThreads() {
  Line& l = line();
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    ++l.idleEnds;
  }
  l.jobAdded.notify_all();
}

size_t servingThreads() {
  Line& l = line();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.threads;
}

}  // namespace socket_transport
}  // namespace binder_host
