#include "service_listing.h"

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "binder_platform_private.h"

namespace binder_tool {
namespace {

std::atomic<bool> gLeftBehind{false};

// What the lookups share with the waiting thread; a lookup left behind keeps it alive.
struct Lookups {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<ListedService> services;
  size_t pending = 0;
};

void lookUp(const std::shared_ptr<Lookups>& lookups, size_t index, std::string name) {
  ListedService answer;
  ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
  answer.found = binder.get() != nullptr;
  if (answer.found) {
    answer.described =
        ABinderPlatform_getInterfaceDescriptor(binder.get(), &answer.descriptor,
                                               ndk::AParcel_stdStringAllocator) == STATUS_OK;
  }
  std::lock_guard<std::mutex> lock(lookups->mutex);
  ListedService& entry = lookups->services[index];
  entry.answered = true;
  entry.found = answer.found;
  entry.described = answer.described;
  entry.descriptor = std::move(answer.descriptor);
  if (--lookups->pending == 0) lookups->done.notify_all();
}

}  // namespace

std::vector<ListedService> describeServices(std::vector<ListedService> services,
                                            std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  auto lookups = std::make_shared<Lookups>();
  lookups->services = std::move(services);
  const size_t count = lookups->services.size();
  for (size_t i = 0; i < count; ++i) {
    std::string name = lookups->services[i].name;
    {
      std::lock_guard<std::mutex> lock(lookups->mutex);
      ++lookups->pending;
    }
    try {
      std::thread(lookUp, lookups, i, std::move(name)).detach();
    } catch (const std::system_error&) {
      // No thread for this one: it stays unanswered, the others go on.
      std::lock_guard<std::mutex> lock(lookups->mutex);
      --lookups->pending;
    }
  }
  std::unique_lock<std::mutex> lock(lookups->mutex);
  lookups->done.wait_until(lock, until, [&] { return lookups->pending == 0; });
  if (lookups->pending != 0) gLeftBehind.store(true);
  return lookups->services;
}

bool leftBehind() {
  return gLeftBehind.load();
}

}  // namespace binder_tool
