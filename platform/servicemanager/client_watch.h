// Tells lazy services when their clients come and go.
//
// A thread of its own counts the clients of every lazy service (ServiceRegistry::checkClients)
// once per kInterval while any has a client callback, and sleeps otherwise until wake(). Each
// change is sent as the one-way onClients of android.os.IClientCallback: the service manager
// never waits for a registrant, so one that does not read costs it nothing.
//
// Ownership: the watch borrows the registry, which must outlive it; the process keeps both to its
// end. Threads: sendNotices and wake may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "service_registry.h"

namespace binder_servicemanager {

// Sends each notice and releases its references; `notices` is empty afterwards.
void sendNotices(std::vector<ClientNotice>* notices);

// Held from making notices (the ServiceRegistry methods that take a ClientNotice vector) to
// sending them, by the looper and the watch's thread alike: each callback then hears the changes
// in the order they happened. Sending is one-way, so it never waits while holding it.
std::mutex& noticeOrder();

class ClientWatch {
 public:
  // How often the clients of lazy services are counted: a client that let go is noticed within
  // two intervals (a binder handed out counts until the count after it).
  static constexpr std::chrono::milliseconds kInterval{1000};

  explicit ClientWatch(ServiceRegistry* registry) : registry_(registry) {}
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;

  // Starts the counting thread; false (said on stderr) if it cannot, and lazy services then
  // never hear that their clients went.
  bool start();
  // A lazy service registered a callback: counting resumes.
  void wake();

 private:
  void run();

  ServiceRegistry* const registry_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool pending_ = false;
};

}  // namespace binder_servicemanager
