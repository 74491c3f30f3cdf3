// The process-wide driver state: opening the device named by BINDER_DEVICE, the Connection that
// every driver proxy belongs to, outgoing transactions and the thread pool.
#include "driver_process.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "driver_thread_state.h"
#include "seam/binder_internal.h"
#include "seam/platform_log.h"
#include "seam/platform_thread.h"
#include "seam/transport_selector.h"

namespace binder_host::driver {
namespace {

// Every proxy of the driver belongs to this one connection; its object ids are handles.
class DriverConnection final : public Connection {
 public:
  explicit DriverConnection(DriverProcess* process) : process_(process) {}

  binder_status_t transact(ObjectId target, transaction_code_t code, const AParcel& in,
                           AParcel* reply, binder_flags_t flags) override {
    if (target > UINT32_MAX) return STATUS_BAD_VALUE;
    return process_->transact(static_cast<uint32_t>(target), code, in, reply, flags);
  }

  void proxyReleased(ObjectId target, const AIBinder* proxy) override {
    if (target > UINT32_MAX) return;
    process_->handles().proxyReleased(static_cast<uint32_t>(target), proxy);
  }

  bool isAlive() const override { return true; }

 private:
  DriverProcess* const process_;
};

std::mutex gOpenMutex;
DriverProcess* gProcess = nullptr;
std::string gLastError;  // said once on stderr until another error comes

}  // namespace

DriverProcess* DriverProcess::get() {
  {
    std::lock_guard<std::mutex> lock(gOpenMutex);
    if (gProcess != nullptr) return gProcess->usable() ? gProcess : nullptr;
  }
  const std::string& device = selectedDevice();
  if (device.empty()) return nullptr;
  return open(device);
}

DriverProcess* DriverProcess::open(const std::string& path) {
  std::lock_guard<std::mutex> lock(gOpenMutex);
  if (gProcess != nullptr) return gProcess->usable() ? gProcess : nullptr;
  // A failed open is tried again on the next use: the process may have run out of descriptors
  // for a while, or the device may not be there yet.
  std::string error;
  std::unique_ptr<DriverDevice> device = DriverDevice::open(path, &error);
  if (device == nullptr) {
    if (error != gLastError) logLine("%s", error.c_str());
    gLastError = error;
    return nullptr;
  }
  // No looper thread is asked for until the process serves.
  device->setMaxThreads(0);
  // Never destroyed: looper threads may use it until the process is gone.
  gProcess = new (std::nothrow) DriverProcess(std::move(device));
  if (gProcess != nullptr) gProcess->monitorAllowed_ = true;
  return gProcess;
}

DriverProcess::DriverProcess(std::unique_ptr<DriverDevice> device)
    : device_(std::move(device)),
      owner_(getpid()),
      connection_(std::make_shared<DriverConnection>(this)),
      handles_([this](const CommandBuffer& commands) {
        int err = device_->writeOnly(commands.data(), commands.size());
        if (err != 0) {
          logLine("writing reference commands failed: %d", err);
        }
      }) {}

std::unique_ptr<DriverProcess> DriverProcess::create(std::unique_ptr<DriverDevice> device) {
  if (device == nullptr) return nullptr;
  return std::unique_ptr<DriverProcess>(new (std::nothrow) DriverProcess(std::move(device)));
}

bool DriverProcess::usable() const {
  if (getpid() == owner_) return true;
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    logLine("%s was opened before fork; this process cannot use it", device_->path().c_str());
  }
  return false;
}

AIBinder* DriverProcess::contextManager() {
  bool dead = false;
  AIBinder* proxy = handles_.proxyFor(connection_, 0, &dead);
  if (proxy != nullptr && dead) markProxyDead(proxy);
  return proxy;
}

binder_status_t DriverProcess::becomeContextManager(AIBinder* binder) {
  if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
  if (AIBinder_isRemote(binder)) return STATUS_INVALID_OPERATION;
  NodeKey key;
  if (!nodes_.publishPermanent(binder, &key)) return STATUS_NO_MEMORY;
  FlatObject object{kTypeBinder, kLocalNodeFlags, key.ptr, key.cookie};
  int err = device_->becomeContextManager(object);
  if (err == 0) return STATUS_OK;
  return err == -EBUSY ? STATUS_ALREADY_EXISTS : STATUS_PERMISSION_DENIED;
}

binder_status_t DriverProcess::strongReferenceCount(const AIBinder* binder, uint32_t* count) {
  std::shared_ptr<Connection> connection;
  ObjectId id = 0;
  if (!proxyTarget(binder, &connection, &id) || connection != connection_ || id > UINT32_MAX) {
    return STATUS_INVALID_OPERATION;
  }
  if (!usable()) return STATUS_INVALID_OPERATION;
  int err = device_->strongReferences(static_cast<uint32_t>(id), count);
  switch (err) {
    case 0:
      return STATUS_OK;
    case -EPERM:
      return STATUS_PERMISSION_DENIED;
    case -EINVAL:
      return STATUS_BAD_VALUE;
    default:
      return STATUS_FAILED_TRANSACTION;
  }
}

binder_status_t DriverProcess::transact(uint32_t handle, transaction_code_t code, const AParcel& in,
                                        AParcel* reply, binder_flags_t flags) {
  if (!usable()) return STATUS_INVALID_OPERATION;
  ensureMonitor();
  ThreadState& ts = thread();
  std::vector<uint8_t> data;
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> sending;
  binder_status_t status = encodeParcel(in, &data, &offsets, &sending);
  if (status != STATUS_OK) return status;
  bool oneway = (flags & FLAG_ONEWAY) != 0;
  TransactionData tr{};
  tr.target = handle;
  tr.code = code;
  tr.flags = kTfAcceptFds | (oneway ? kTfOneWay : 0) | ((flags & FLAG_CLEAR_BUF) ? kTfClearBuf : 0);
  tr.dataSize = data.size();
  tr.offsetsSize = offsets.size() * sizeof(uint64_t);
  tr.dataBuffer = reinterpret_cast<uint64_t>(data.data());
  tr.offsetsBuffer = reinterpret_cast<uint64_t>(offsets.data());
  ts.out.transaction(kBcTransaction, tr);
  status = waitForResponse(ts, oneway ? nullptr : reply);
  endSends(sending);
  // A dead reply from a handle means its owner is gone: its proxies die now, even in a process
  // without looper threads, which would never hear the driver's death notice.
  if (status == STATUS_DEAD_OBJECT && handle != 0) {
    if (AIBinder* proxy = handles_.markDead(handle)) ts.deaths.push_back(proxy);
  }
  runPending(ts);
  return status;
}

bool DriverProcess::setThreadPoolMaxThreadCount(uint32_t count) {
  if (isThreadPoolStarted()) return false;
  maxThreads_.store(count, std::memory_order_relaxed);
  return true;
}

void DriverProcess::enableServing() {
  {
    std::lock_guard<std::mutex> lock(servingMutex_);
    if (serving_) return;
    serving_ = true;
  }
  device_->setMaxThreads(maxThreads_.load(std::memory_order_relaxed));
  servingChanged_.notify_all();
}

void DriverProcess::waitUntilServing() {
  std::unique_lock<std::mutex> lock(servingMutex_);
  servingChanged_.wait(lock, [this] { return serving_; });
}

void DriverProcess::ensureMonitor() {
  if (!monitorAllowed_ || monitorStarted_.load(std::memory_order_acquire)) return;
  {
    std::lock_guard<std::mutex> lock(servingMutex_);
    if (serving_) return;  // the pool hears of everything
  }
  if (monitorStarted_.exchange(true, std::memory_order_acq_rel)) return;
  if (!startPlatformThread("monitor", [this] {
        thread().monitor = true;
        looperLoop(/*isMain=*/true);
      })) {
    logLine("cannot start the monitor thread");
  }
}

void DriverProcess::startThreadPool() {
  if (poolStarted_.exchange(true, std::memory_order_acq_rel)) return;
  enableServing();
  if (!startPlatformThread("looper", [this] { looperLoop(/*isMain=*/true); })) {
    logLine("cannot start the thread pool");
    poolStarted_.store(false, std::memory_order_release);
  }
}

void DriverProcess::joinThreadPool() {
  enableServing();
  looperLoop(/*isMain=*/true);
}

void DriverProcess::spawnLooper() {
  if (!startPlatformThread("looper", [this] { looperLoop(/*isMain=*/false); })) {
    logLine("cannot start a looper thread");
  }
}

}  // namespace binder_host::driver
