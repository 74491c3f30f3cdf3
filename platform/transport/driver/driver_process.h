// This process's link to the kernel binder driver: the open device, the tables of published
// nodes and held handles, the per-thread command loop and the looper threads of the thread pool.
//
// The driver transport is used when the environment variable BINDER_DEVICE names a binder
// device (for instance /dev/binder; transport_selector.h decides); otherwise the process keeps to
// the socket transport.
//
// Ownership: the process object lives until the process ends (looper threads may still be
// using it while static destructors run), so it is never destroyed.
// Threads: every method may be called from any thread at once. A thread that calls transact
// serves, on itself, the transactions the driver nests inside that call.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver_device.h"
#include "handle_table.h"
#include "node_table.h"
#include "return_reader.h"
#include "seam/transport.h"

namespace binder_host::driver {

struct ThreadState;

class DriverProcess {
 public:
  // The process's driver, opened on first use on the device the selector chose
  // (selectedDevice()). Null when the socket transport was chosen, or when the device cannot be
  // used now (said on stderr; a later call tries again).
  static DriverProcess* get();
  // Opens `path` as the process's driver if none is open yet; the open one otherwise (or null).
  static DriverProcess* open(const std::string& path);
  // A driver state of its own on `device`, apart from the process's (for tests that stand in
  // for the kernel). Every proxy it made must be gone before it is destroyed.
  static std::unique_ptr<DriverProcess> create(std::unique_ptr<DriverDevice> device);
  ~DriverProcess();

  // Sends a transaction to `handle` from the calling thread; see Connection::transact.
  binder_status_t transact(uint32_t handle, transaction_code_t code, const AParcel& in,
                           AParcel* reply, binder_flags_t flags);

  // A new proxy for handle 0, the context manager; +1.
  AIBinder* contextManager();

  // Makes local binder `binder` the context manager of the device (handle 0 for every process).
  // STATUS_INVALID_OPERATION for a proxy, STATUS_ALREADY_EXISTS if another process holds the
  // slot, STATUS_PERMISSION_DENIED if the driver refuses otherwise.
  binder_status_t becomeContextManager(AIBinder* binder);

  // How many strong references all processes together hold on the node behind `binder`, a
  // proxy of this process (ProcessTransport::strongReferenceCount); the driver answers only its
  // context manager.
  binder_status_t strongReferenceCount(const AIBinder* binder, uint32_t* count);

  // The thread pool (ABinderProcess_*).
  bool setThreadPoolMaxThreadCount(uint32_t count);
  void startThreadPool();
  void joinThreadPool();
  bool isThreadPoolStarted() const { return poolStarted_.load(std::memory_order_acquire); }
  // ABinderProcess_setupPolling: the calling thread becomes the process's looper, served from
  // its own poll loop on the device descriptor; STATUS_INVALID_OPERATION where a pool or the
  // monitor already serves the process. handlePolledCommands does the work that waits, on the
  // thread that set up polling (STATUS_INVALID_OPERATION on any other).
  binder_status_t setupPolling(int* fd);
  binder_status_t handlePolledCommands();

  const std::shared_ptr<Connection>& connection() const { return connection_; }
  HandleTable& handles() { return handles_; }
  const DriverDevice& device() const { return *device_; }

 private:
  explicit DriverProcess(std::unique_ptr<DriverDevice> device);

  // The command loop (driver_thread.cpp).
  int talk(ThreadState& ts, bool receive);
  binder_status_t waitForResponse(ThreadState& ts, AParcel* reply);
  void executeCommand(ThreadState& ts, const Return& r);
  // `secctx`: the address of the sender's label (BR_TRANSACTION_SEC_CTX), or 0.
  void handleTransaction(ThreadState& ts, const TransactionData& tr, uint64_t secctx);
  void sendReply(ThreadState& ts, binder_status_t status, const AParcel* reply);
  binder_status_t readReply(ThreadState& ts, const TransactionData& tr, AParcel* reply);
  void discardBuffer(ThreadState& ts, const TransactionData& tr);
  void runPending(ThreadState& ts);
  void notifyDeathsElsewhere(std::vector<AIBinder*> deaths);
  void looperLoop(bool isMain);
  void spawnLooper();

  // Parcels to and from driver buffers (driver_parcel.cpp).
  binder_status_t encodeParcel(const AParcel& parcel, std::vector<uint8_t>* data,
                               std::vector<uint64_t>* offsets, std::vector<uint64_t>* sending);
  binder_status_t decodeParcel(const TransactionData& tr, AParcel* parcel);
  void endSends(const std::vector<uint64_t>& sending);
  // Close, through the device, the descriptors the driver installed for a received buffer that
  // no parcel took: all of them, or those of `objects` from `first` on.
  void closeDescriptors(const ReceivedBuffer& buffer) const;
  void closeDescriptorsFrom(const std::vector<ReceivedObject>& objects, size_t first) const;

  ThreadState& thread();

  // True in the process that opened the device; a forked child cannot use it.
  bool usable() const;

  const std::unique_ptr<DriverDevice> device_;
  const pid_t owner_;
  std::shared_ptr<Connection> connection_;
  NodeTable nodes_;
  HandleTable handles_;
  std::atomic<bool> poolStarted_{false};

  // Until the process serves (startThreadPool or joinThreadPool) the driver may start no looper
  // thread; the monitor thread hears of deaths and releases meanwhile, and holds back calls from
  // other processes' threads until the process serves.
  void enableServing();
  void ensureMonitor();
  void waitUntilServing();
  bool monitorAllowed_ = false;  // only for the process's own device
  std::atomic<bool> monitorStarted_{false};
  std::atomic<uint32_t> maxThreads_{15};  // as Android's default
  std::mutex servingMutex_;
  std::condition_variable servingChanged_;
  bool serving_ = false;
};

}  // namespace binder_host::driver
