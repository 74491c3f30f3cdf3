#include "client_watch.h"

#include <android/binder_parcel.h>

#include <cstdio>
#include <system_error>
#include <thread>

#include "binder_platform_private.h"
#include "service_manager_protocol.h"

namespace binder_servicemanager {

namespace codes = binder_host::service_manager;

std::mutex& noticeOrder() {
  static std::mutex* order = new std::mutex();  // used by both threads until the process ends
  return *order;
}

void sendNotices(std::vector<ClientNotice>* notices) {
  for (ClientNotice& notice : *notices) {
    AParcel* in = nullptr;
    binder_status_t status = ABinderPlatform_prepareTransactionWithToken(
        notice.callback, codes::kClientCallbackDescriptor, &in);
    if (status == STATUS_OK) status = AParcel_writeStrongBinder(in, notice.service);
    if (status == STATUS_OK) status = AParcel_writeBool(in, notice.hasClients);
    if (status == STATUS_OK) {
      AParcel* out = nullptr;
      // AIBinder_transact takes `in` and makes no reply for a one-way call.
      status = AIBinder_transact(notice.callback, codes::kOnClients, &in, &out, FLAG_ONEWAY);
      AParcel_delete(out);
    } else {
      AParcel_delete(in);
    }
    // A registrant that died is forgotten by its death notice; nothing more to do here.
    if (status != STATUS_OK && status != STATUS_DEAD_OBJECT) {
      std::fprintf(stderr,
                   "binder-servicemanager: cannot tell a lazy service of its clients: "
                   "status %d\n",
                   static_cast<int>(status));
    }
    AIBinder_decStrong(notice.callback);
    AIBinder_decStrong(notice.service);
  }
  notices->clear();
}

bool ClientWatch::start() {
  try {
    std::thread([this] { run(); }).detach();
    return true;
  } catch (const std::system_error& e) {
    std::fprintf(stderr,
                 "binder-servicemanager: no thread to count the clients of lazy "
                 "services (%s): they will not hear that their clients went\n",
                 e.what());
    return false;
  }
}

void ClientWatch::wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = true;
  }
  woken_.notify_one();
}

void ClientWatch::run() {
  bool watching = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!watching) woken_.wait(lock, [this] { return pending_; });
      pending_ = false;
    }
    // A full interval before each count, also the first: a binder handed out just now counts as
    // held at the next count, and the one after tells whether its client kept it.
    std::this_thread::sleep_for(kInterval);
    std::lock_guard<std::mutex> order(noticeOrder());
    std::vector<ClientNotice> notices;
    watching = registry_->checkClients(&notices);
    sendNotices(&notices);
  }
}

}  // namespace binder_servicemanager
