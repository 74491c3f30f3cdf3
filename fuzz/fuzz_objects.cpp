/*
 * Supplies fuzz harnesses with binders, proxies and descriptors, and detects those left over after
 * an input. Binders are counted by their class's create and destroy callbacks, descriptors and
 * threads by listing /proc/self. A ResourceBaseline takes these counts when constructed, so it
 * must exist before the input makes anything. Where session threads are involved,
 * awaitSessionThreads has to come before expectUnchanged, which compares once and does not wait.
 */
#include "fuzz_objects.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace fuzz {

namespace {

std::atomic<long> g_live_objects{0};

void* onCreate(void* args) {
  g_live_objects.fetch_add(1);
  return args;
}
void onDestroy(void* /*userData*/) {
  g_live_objects.fetch_sub(1);
}
binder_status_t onTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
  return STATUS_OK;
}

}  // namespace

const AIBinder_Class* fuzzObjectClass() {
  static const AIBinder_Class* clazz =
      AIBinder_Class_define("fuzz.IObject", onCreate, onDestroy, onTransact);
  return clazz;
}

AIBinder* newFuzzObject() {
  return AIBinder_new(fuzzObjectClass(), nullptr);
}

long liveFuzzObjects() {
  return g_live_objects.load();
}

namespace {

// Entries of a directory of /proc/self, without "." and "..".
int entriesOf(const char* path) {
  DIR* dir = opendir(path);
  if (dir == nullptr) fail("cannot list a directory of /proc/self");
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    // Entries here are named by number, so a leading dot marks just the two directory links.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace

int openDescriptorCount() {
  // opendir holds a descriptor while the listing runs: with 0, 1 and 2 open it finds four entries,
  // and the result is 3.
  return entriesOf("/proc/self/fd") - 1;  // the directory's own descriptor
}

int threadCount() {
  return entriesOf("/proc/self/task");
}

AIBinder* StandardObjects::makeBinder(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kLocalBinder:
      return newFuzzObject();
    case ObjectKind::kProxy:
      // An id is used up only when a connection is set: the first proxy gets 100, the next 101.
      return connection != nullptr ? connection->makeProxy(next_id_++) : nullptr;
    case ObjectKind::kCallback:
      return callback ? callback() : nullptr;
    case ObjectKind::kFd:
      break;
  }
  return nullptr;
}

int StandardObjects::makeFd() {
  return open("/dev/null", O_RDWR | O_CLOEXEC);
}

ResourceBaseline::ResourceBaseline()
    : fds_(openDescriptorCount()), threads_(threadCount()), objects_(liveFuzzObjects()) {}

void ResourceBaseline::awaitSessionThreads(const std::function<bool()>& othersGone) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Fewer threads than the baseline are accepted, but descriptors must match exactly. Reaching the
  // deadline reports nothing; a leftover descriptor then shows up in expectUnchanged, a leftover
  // thread does not.
  while ((threadCount() > threads_ || openDescriptorCount() != fds_ || !othersGone()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void ResourceBaseline::expectUnchanged(const char* where,
                                       const ScriptedConnection* connection) const {
  int fds = openDescriptorCount();
  long objects = liveFuzzObjects();
  if (fds != fds_) {
    std::fprintf(stderr, "%s: %d descriptors open, %d before\n", where, fds, fds_);
    fail("descriptor leak");
  }
  if (objects != objects_) {
    std::fprintf(stderr, "%s: %ld binders alive, %ld before\n", where, objects, objects_);
    fail("binder leak");
  }
  if (connection != nullptr && connection->liveProxies() != 0) {
    std::fprintf(stderr, "%s: %ld proxies alive\n", where, connection->liveProxies());
    fail("proxy leak");
  }
}

void fail(const char* what) {
  std::fprintf(stderr, "fuzz oracle failed: %s\n", what);
  std::abort();
}

}  // namespace fuzz
