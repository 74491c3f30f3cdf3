// The command loop every thread runs while it talks to the driver: writing its commands, reading
// returns, serving the transactions that arrive (nested inside its own calls, or as a looper),
// acknowledging reference changes and death notices.
#include <android/binder_auto_utils.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "driver_process.h"
#include "driver_thread_state.h"
#include "seam/binder_internal.h"
#include "seam/parcel_internal.h"
#include "seam/platform_log.h"
#include "seam/platform_thread.h"
#include "transaction_buffer.h"

namespace binder_host::driver {
namespace {

thread_local ThreadState tThread;

binder_flags_t incomingFlags(uint32_t driverFlags) {
  binder_flags_t flags = 0;
  if ((driverFlags & kTfOneWay) != 0) flags |= FLAG_ONEWAY;
  if ((driverFlags & kTfClearBuf) != 0) flags |= FLAG_CLEAR_BUF;
  return flags;
}

}  // namespace

ThreadState::~ThreadState() {
  if (device != nullptr) device->threadExit();
}

DriverProcess::~DriverProcess() {
  // Only the calling thread can be told; a process state is destroyed only where one thread used
  // it (tests), the process's own never.
  if (tThread.device == device_.get()) tThread.device = nullptr;
}

ThreadState& DriverProcess::thread() {
  ThreadState& ts = tThread;
  if (ts.device != device_.get()) {
    // The thread last talked to another device (only tests make more than one): nothing read or
    // decided for that one belongs to this one.
    ts.inPos = ts.inSize = 0;
    ts.out.clear();
    ts.device = device_.get();
  }
  return ts;
}

int DriverProcess::talk(ThreadState& ts, bool receive) {
  // Commands go out only once every return already read has been handled, so that the driver
  // sees them in the order this thread decided them.
  bool needRead = ts.inPos >= ts.inSize;
  WriteRead wr{};
  if (!receive || needRead) {
    wr.writeSize = ts.out.size();
    wr.writeBuffer = reinterpret_cast<uint64_t>(ts.out.data());
  }
  if (receive && needRead) {
    wr.readSize = ts.in.size();
    wr.readBuffer = reinterpret_cast<uint64_t>(ts.in.data());
  }
  if (wr.writeSize == 0 && wr.readSize == 0) return 0;
  int err = device_->writeRead(&wr);
  if (err != 0) {
    // What was not written refers to buffers of a call that now fails; it must never be sent.
    ts.out.clear();
    return err;
  }
  ts.out.consume(static_cast<size_t>(wr.writeConsumed));
  if (wr.readSize > 0) {
    ts.inSize = static_cast<size_t>(wr.readConsumed);
    ts.inPos = 0;
  }
  return 0;
}

binder_status_t DriverProcess::waitForResponse(ThreadState& ts, AParcel* reply) {
  // The command waited for points into its sender's buffers, which live only while this wait
  // does: with returns still to be handled (read together with an incoming call that this one
  // answers or calls out of), talk() would hold it back past the wait, so it goes out now.
  if (ts.inPos < ts.inSize && talk(ts, false) != 0) return STATUS_FAILED_TRANSACTION;
  for (;;) {
    if (talk(ts, true) != 0) return STATUS_FAILED_TRANSACTION;
    Return r;
    if (readReturn(ts.in.data(), ts.inSize, &ts.inPos, &r) != ReadResult::kReturn) continue;
    switch (r.code) {
      case kBrTransactionComplete:
      case kBrOnewaySpamSuspect:
      case kBrTransactionPendingFrozen:
        if (reply == nullptr) return STATUS_OK;
        break;
      case kBrDeadReply:
        return STATUS_DEAD_OBJECT;
      case kBrFailedReply:
      case kBrFrozenReply:
      case kBrError:
        return STATUS_FAILED_TRANSACTION;
      case kBrReply: {
        TransactionData tr;
        if (!r.as(&tr)) return STATUS_FAILED_TRANSACTION;
        if (reply == nullptr) {  // not ours to read: give it back
          discardBuffer(ts, tr);
          break;
        }
        binder_status_t status = readReply(ts, tr, reply);
        ts.out.freeBuffer(tr.dataBuffer);
        talk(ts, false);  // free the buffer now: this thread may not talk again for long
        return status;
      }
      default:
        executeCommand(ts, r);
        break;
    }
  }
}

binder_status_t DriverProcess::readReply(ThreadState& ts, const TransactionData& tr,
                                         AParcel* reply) {
  (void)ts;
  if ((tr.flags & kTfStatusCode) != 0) {
    ReceivedBuffer buffer;
    if (locateReceived(tr, device_->region(), &buffer) != STATUS_OK) {
      return STATUS_FAILED_TRANSACTION;
    }
    closeDescriptors(buffer);
    if (buffer.dataSize != sizeof(int32_t)) return STATUS_FAILED_TRANSACTION;
    int32_t status = 0;
    std::memcpy(&status, buffer.data, sizeof(status));
    // Only errors may stand for a reply; anything else from a peer is no valid status.
    return status <= 0 ? status : STATUS_FAILED_TRANSACTION;
  }
  binder_status_t status = decodeParcel(tr, reply);
  if (status != STATUS_OK) {
    AParcel_reset(reply);
    return STATUS_FAILED_TRANSACTION;
  }
  return AParcel_setDataPosition(reply, 0);
}

void DriverProcess::discardBuffer(ThreadState& ts, const TransactionData& tr) {
  ReceivedBuffer buffer;
  if (locateReceived(tr, device_->region(), &buffer) == STATUS_OK) {
    closeDescriptors(buffer);
  }
  ts.out.freeBuffer(tr.dataBuffer);
}

void DriverProcess::executeCommand(ThreadState& ts, const Return& r) {
  switch (r.code) {
    case kBrNoop:
    case kBrOk:
      return;
    case kBrIncRefs:
    case kBrAcquire: {
      PtrCookie pc;
      if (!r.as(&pc)) return;
      bool known = r.code == kBrIncRefs ? nodes_.incWeak(pc.ptr) : nodes_.incStrong(pc.ptr);
      if (!known) {
        logLine("driver named unknown node %#llx", static_cast<unsigned long long>(pc.ptr));
      }
      // Acknowledged in every case: the driver holds the node until it is.
      ts.out.nodeDone(r.code == kBrIncRefs ? kBcIncRefsDone : kBcAcquireDone, pc.ptr, pc.cookie);
      return;
    }
    case kBrRelease: {
      PtrCookie pc;
      if (!r.as(&pc)) return;
      AIBinder* release = nullptr;
      nodes_.decStrong(pc.ptr, &release);
      if (release != nullptr) ts.releases.push_back(release);
      return;
    }
    case kBrDecRefs: {
      PtrCookie pc;
      if (r.as(&pc)) nodes_.decWeak(pc.ptr);
      return;
    }
    case kBrTransaction:
    case kBrTransactionSecCtx: {
      if (r.size < sizeof(TransactionData)) return;
      TransactionData tr;
      std::memcpy(&tr, r.payload, sizeof(tr));
      // The secure-context form appends the address of the sender's label in the buffer.
      uint64_t secctx = 0;
      if (r.code == kBrTransactionSecCtx && r.size >= sizeof(tr) + sizeof(secctx)) {
        std::memcpy(&secctx, r.payload + sizeof(tr), sizeof(secctx));
      }
      handleTransaction(ts, tr, secctx);
      return;
    }
    case kBrReply: {
      TransactionData tr;
      if (r.as(&tr)) discardBuffer(ts, tr);
      return;
    }
    case kBrDeadBinder: {
      uint64_t cookie = 0;
      if (!r.as(&cookie)) return;
      if (AIBinder* proxy = handles_.deadBinder(cookie)) ts.deaths.push_back(proxy);
      ts.out.deadBinderDone(cookie);
      return;
    }
    case kBrClearDeathNotificationDone: {
      uint64_t cookie = 0;
      if (r.as(&cookie)) handles_.clearDone(cookie);
      return;
    }
    case kBrSpawnLooper:
      spawnLooper();
      return;
    default:
      // Completion and failure returns outside a call, and codes of newer drivers: nothing to do.
      return;
  }
}

void DriverProcess::handleTransaction(ThreadState& ts, const TransactionData& tr, uint64_t secctx) {
  // Deaths the driver told of before this call are seen by it.
  runPending(ts);
  // The monitor serves nothing before the process does.
  if (ts.monitor) waitUntilServing();
  bool oneway = (tr.flags & kTfOneWay) != 0;
  ndk::ScopedAParcel in(AParcel_create());
  ndk::ScopedAParcel out(AParcel_create());
  binder_status_t status = STATUS_NO_MEMORY;
  if (in.get() != nullptr && out.get() != nullptr) {
    status = decodeParcel(tr, in.get());
  } else {
    ReceivedBuffer buffer;
    if (locateReceived(tr, device_->region(), &buffer) == STATUS_OK) {
      closeDescriptors(buffer);
    }
  }
  AIBinder* target = nullptr;
  if (status == STATUS_OK) {
    target = nodes_.lookup(tr.target, tr.cookie);
    if (target == nullptr) status = STATUS_DEAD_OBJECT;
  }
  if (status == STATUS_OK) {
    // Copied out of the buffer, which goes back to the driver before the label's last reader.
    std::string label;
    const bool labelled = receivedLabel(secctx, device_->region(), &label);
    CallerIdentity caller{static_cast<uid_t>(tr.senderEuid), static_cast<pid_t>(tr.senderPid),
                          labelled ? label.c_str() : nullptr};
    status = deliverIncoming(target, tr.code, in.get(), out.get(), incomingFlags(tr.flags), caller);
  }
  in.set(nullptr);  // drops the request's objects before the buffer goes back
  ts.out.freeBuffer(tr.dataBuffer);
  if (!oneway) sendReply(ts, status, out.get());
  out.set(nullptr);
  if (target != nullptr) AIBinder_decStrong(target);
}

void DriverProcess::sendReply(ThreadState& ts, binder_status_t status, const AParcel* reply) {
  std::vector<uint8_t> data;
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> sending;
  if (status == STATUS_OK) {
    status = reply == nullptr ? STATUS_NO_MEMORY : encodeParcel(*reply, &data, &offsets, &sending);
  }
  int32_t statusWord = status;
  TransactionData tr{};
  if (status != STATUS_OK) {
    tr.flags = kTfStatusCode;
    tr.dataSize = sizeof(statusWord);
    tr.dataBuffer = reinterpret_cast<uint64_t>(&statusWord);
  } else {
    tr.dataSize = data.size();
    tr.offsetsSize = offsets.size() * sizeof(uint64_t);
    tr.dataBuffer = reinterpret_cast<uint64_t>(data.data());
    tr.offsetsBuffer = reinterpret_cast<uint64_t>(offsets.data());
  }
  ts.out.transaction(kBcReply, tr);
  // Until the driver has taken the reply; a caller that died meanwhile is no error of ours.
  waitForResponse(ts, nullptr);
  endSends(sending);
}

void DriverProcess::runPending(ThreadState& ts) {
  while (!ts.releases.empty() || !ts.deaths.empty()) {
    std::vector<AIBinder*> releases;
    std::vector<AIBinder*> deaths;
    releases.swap(ts.releases);
    deaths.swap(ts.deaths);
    if (ts.looper) {
      for (AIBinder* proxy : deaths) {
        markProxyDead(proxy);
        AIBinder_decStrong(proxy);
      }
    } else {
      notifyDeathsElsewhere(std::move(deaths));
    }
    for (AIBinder* binder : releases) AIBinder_decStrong(binder);
  }
}

void DriverProcess::notifyDeathsElsewhere(std::vector<AIBinder*> deaths) {
  if (deaths.empty()) return;
  // A caller's own thread may hold locks its death recipients take: they run on a thread of
  // their own, as they would on a looper thread.
  auto notify = [](const std::vector<AIBinder*>& proxies) {
    for (AIBinder* proxy : proxies) {
      markProxyDead(proxy);
      AIBinder_decStrong(proxy);
    }
  };
  auto shared = std::make_shared<std::vector<AIBinder*>>(std::move(deaths));
  if (!startPlatformThread("deaths", [notify, shared] { notify(*shared); })) notify(*shared);
}

binder_status_t DriverProcess::setupPolling(int* fd) {
  if (!usable()) return STATUS_INVALID_OPERATION;
  ThreadState& ts = thread();
  {
    std::lock_guard<std::mutex> lock(servingMutex_);
    // A pool's or the monitor's looper would take calls away from the poll loop.
    if (!ts.looper && (isThreadPoolStarted() || monitorStarted_.load(std::memory_order_acquire))) {
      return STATUS_INVALID_OPERATION;
    }
    // No monitor is started from now on: the poll loop hears of deaths and releases itself.
    serving_ = true;
  }
  servingChanged_.notify_all();
  if (!ts.looper) {
    // The calling thread is the process's looper: the driver now queues the process's work for
    // it and reports the device readable when some waits (BC_ENTER_LOOPER, as a thread of one's
    // own that enters the receive loop).
    ts.looper = true;
    ts.out.plain(kBcEnterLooper);
    if (talk(ts, false) != 0) {
      ts.looper = false;
      return STATUS_FAILED_TRANSACTION;
    }
  }
  *fd = device_->fd();
  return STATUS_OK;
}

binder_status_t DriverProcess::handlePolledCommands() {
  ThreadState& ts = thread();
  if (!ts.looper) return STATUS_INVALID_OPERATION;
  runPending(ts);
  // Only what is there now: a read on an empty queue would block the poll loop.
  while (ts.inPos < ts.inSize || device_->readable()) {
    if (talk(ts, true) != 0) return STATUS_FAILED_TRANSACTION;
    Return r;
    while (readReturn(ts.in.data(), ts.inSize, &ts.inPos, &r) == ReadResult::kReturn) {
      executeCommand(ts, r);
    }
    runPending(ts);
  }
  // Acknowledgements and freed buffers go out before the loop sleeps.
  return talk(ts, false) == 0 ? STATUS_OK : STATUS_FAILED_TRANSACTION;
}

void DriverProcess::looperLoop(bool isMain) {
  ThreadState& ts = thread();
  ts.looper = true;
  ts.out.plain(isMain ? kBcEnterLooper : kBcRegisterLooper);
  for (;;) {
    runPending(ts);
    int err = talk(ts, true);
    if (err != 0) {
      logLine("looper thread stops: %s", std::strerror(-err));
      break;
    }
    Return r;
    while (readReturn(ts.in.data(), ts.inSize, &ts.inPos, &r) == ReadResult::kReturn) {
      executeCommand(ts, r);
    }
  }
  ts.out.plain(kBcExitLooper);
  talk(ts, false);
  ts.looper = false;
}

}  // namespace binder_host::driver
