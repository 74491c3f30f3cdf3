// A session's calls: taking a channel, sending a transaction, waiting for its reply and serving
// the transactions that arrive on a channel.
#include <android/binder_parcel.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "seam/allocator_trim.h"
#include "seam/parcel_internal.h"
#include "socket/polled_calls.h"
#include "socket/remote_holders.h"
#include "socket/serving_context.h"
#include "socket/serving_threads.h"
#include "socket/session.h"
#include "socket/sys_ops.h"
#include "socket/thread_pool.h"

namespace binder_host {
namespace socket_transport {
namespace {

// A call with this much data (request or reply) leaves large buffers freed in the allocator's
// arena of the serving thread. When its channel then goes idle (the serving thread gives it back
// to the loop after kChannelLingerMs without a call), the thread hands the free memory of its
// arena back to the system (allocator_trim.h), and so does a serving thread that ends
// (serving_threads.cpp), so idle serving threads keep little and ended ones nothing (a peer
// cannot make every thread of a service hold its last megabyte). A fixed mapping threshold would
// do the same at every call, mapping and faulting in fresh pages for each large buffer: GetData of
// 1000000 bytes went from 83 µs to 1.1 ms per call that way.
constexpr size_t kLargeCallBytes = 128 * 1024;

int64_t steadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void Session::serveChannel(const std::shared_ptr<Channel>& channel) {
  Channel& served = *channel;
  for (;;) {
    if (!isAlive()) return;
    ReceivedFrame frame;
    IoResult result = served.socket.read(&frame);
    if (result == IoResult::kTimeout) {
      // No call for a moment (or a frame that stalled; the loop holds it to its deadline).
      if (served.servedLarge && !served.socket.frameStarted()) {
        served.servedLarge = false;
        giveBackFreeMemory();
      }
      served.socket.releaseBuffer();
      parkChannel(channel);
      return;
    }
    if (result == IoResult::kMalformed || result == IoResult::kOverdue) {
      violation(result == IoResult::kOverdue ? "a frame not finished in time" : "malformed frame",
                served.socket.lastProblem());
      break;
    }
    if (result == IoResult::kNoDescriptors) {
      outOfDescriptors("a call");
      break;
    }
    if (result != IoResult::kOk) break;
    if (!frame.header.isTransaction() || (frame.header.flags & FLAG_ONEWAY) != 0) {
      violation("unexpected frame on a served channel", "");
      break;
    }
    bool ok;
    {
      // At most callLimit() calls run in the process at once, over all sessions.
      CallSlot slot;
      servingCalls_.fetch_add(1, std::memory_order_relaxed);
      ok = serveOne(served, frame);
      calls_.fetch_add(1, std::memory_order_relaxed);
      lastCallSeconds_.store(steadySeconds(), std::memory_order_relaxed);
      servingCalls_.fetch_sub(1, std::memory_order_relaxed);
    }
    if (!ok) break;
    if (servingJobsWaiting()) {
      // Other channels wait for a thread: this one goes back to the loop at once.
      served.socket.releaseBuffer();
      parkChannel(channel);
      return;
    }
  }
  end("a call socket closed");
}

namespace {

// The channel each thread used last, per session (compared, never dereferenced). Taking the
// same one again keeps a calling thread paired with the same serving thread of the peer, which
// the scheduler rewards much as it does a fixed socketpair per thread.
struct LastChannel {
  const Session* session = nullptr;
  const Channel* channel = nullptr;
};
thread_local LastChannel tLastChannel;
}  // namespace

std::shared_ptr<Channel> Session::acquireChannel() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!isAlive()) return nullptr;
    if (!freeChannels_.empty()) {
      auto pick = freeChannels_.end() - 1;
      if (tLastChannel.session == this) {
        for (auto it = freeChannels_.begin(); it != freeChannels_.end(); ++it) {
          if (it->get() == tLastChannel.channel) {
            pick = it;
            break;
          }
        }
      }
      std::shared_ptr<Channel> channel = std::move(*pick);
      *pick = std::move(freeChannels_.back());
      freeChannels_.pop_back();
      tLastChannel = LastChannel{this, channel.get()};
      return channel;
    }
    if (outgoingChannels_ < peerLimit_) {
      // After the peer refused channels: a channel that frees meanwhile is taken instead.
      if (refusedInARow_ == 0 || std::chrono::steady_clock::now() >= nextChannelAsk_) break;
      channelFreed_.wait_until(lock, nextChannelAsk_);
      continue;
    }
    // Like a binder call waiting for a thread of the peer's pool.
    channelFreed_.wait(lock);
  }
  ++outgoingChannels_;
  lock.unlock();
  int pair[2];
  if (sysOps().socketPair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    lock.lock();
    --outgoingChannels_;
    return nullptr;
  }
  auto channel = std::make_shared<Channel>(pair[0]);
  channel->outgoing = true;
  OutgoingFrame announce = bareFrame(FrameType::kNewChannel, 0, 0, 0);
  announce.header.fdCount = 1;
  announce.fds = &pair[1];
  IoResult result = writeControl(announce);
  sysOps().close(pair[1]);
  if (result != IoResult::kOk) {
    end("control socket closed");
    return nullptr;
  }
  lock.lock();
  if (!isAlive()) return nullptr;
  allChannels_.push_back(channel);
  tLastChannel = LastChannel{this, channel.get()};
  return channel;
}

void Session::releaseChannel(std::shared_ptr<Channel> channel) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isAlive()) return;
    freeChannels_.push_back(std::move(channel));
  }
  channelFreed_.notify_one();
}

binder_status_t Session::transact(ObjectId target, transaction_code_t code, const AParcel& in,
                                  AParcel* reply, binder_flags_t flags) {
  if (!isAlive()) return STATUS_DEAD_OBJECT;
  Encoded encoded;
  binder_status_t status = encode(in, &encoded);
  if (status != STATUS_OK) return status;
  OutgoingFrame frame = bareFrame(FrameType::kTransaction, code, flags, target);
  attachParcel(in, &encoded, &frame);

  if ((flags & FLAG_ONEWAY) != 0) {
    if (writeControl(frame) != IoResult::kOk) {
      end("control socket closed");
      return STATUS_DEAD_OBJECT;
    }
    noteSent(encoded);
    return STATUS_OK;
  }

  std::shared_ptr<Channel> lease;
  Channel* channel = servingChannel(this);
  if (channel == nullptr) {
    lease = acquireChannel();
    if (lease == nullptr) return STATUS_DEAD_OBJECT;
    channel = lease.get();
  }
  if (channel->socket.write(frame) != IoResult::kOk) {
    // A new channel the peer could not take fails this call only; the peer never read it.
    if (channelRefused(*channel)) {
      unplace(encoded);
      return STATUS_FAILED_TRANSACTION;
    }
    end("a call socket closed");
    return STATUS_DEAD_OBJECT;
  }
  noteSent(encoded);
  bool refused = false;
  status = awaitReply(*channel, reply, &refused);
  if (refused) {
    unplace(encoded);
    return STATUS_FAILED_TRANSACTION;
  }
  if (lease != nullptr) releaseChannel(std::move(lease));
  return status;
}

binder_status_t Session::awaitReply(Channel& channel, AParcel* reply, bool* refused) {
  for (;;) {
    ReceivedFrame frame;
    IoResult result = channel.socket.read(&frame);
    // A channel this thread serves waits for the reply in turns of its linger time.
    if (result == IoResult::kTimeout) continue;
    if (result == IoResult::kMalformed || result == IoResult::kOverdue) {
      violation(result == IoResult::kOverdue ? "a frame not finished in time" : "malformed frame",
                channel.socket.lastProblem());
      return STATUS_DEAD_OBJECT;
    }
    if (result == IoResult::kNoDescriptors) {
      outOfDescriptors("a reply");
      return STATUS_DEAD_OBJECT;
    }
    if (result == IoResult::kClosed && channelRefused(channel)) {
      *refused = true;
      return STATUS_FAILED_TRANSACTION;
    }
    if (result != IoResult::kOk) {
      end("a call socket closed");
      return STATUS_DEAD_OBJECT;
    }
    if (!channel.answered && channel.outgoing) {
      channel.answered = true;
      std::lock_guard<std::mutex> lock(mutex_);
      refusedInARow_ = 0;  // the peer took a channel again
    }
    if (frame.header.isReply()) {
      binder_status_t status = static_cast<binder_status_t>(frame.header.code);
      if (status != STATUS_OK) return status;
      if (!decode(frame, reply)) return STATUS_DEAD_OBJECT;
      return STATUS_OK;
    }
    if (!frame.header.isTransaction() || (frame.header.flags & FLAG_ONEWAY) != 0) {
      violation("unexpected frame while waiting for a reply", "");
      return STATUS_DEAD_OBJECT;
    }
    // The peer calls back from inside our call: serve it here, then wait on.
    if (!serveOne(channel, frame)) return STATUS_DEAD_OBJECT;
  }
}

bool Session::serveOne(Channel& channel, ReceivedFrame& frame) {
  const FrameHeader& header = frame.header;
  AParcel* in = AParcel_create();
  AParcel* out = AParcel_create();
  binder_status_t status = STATUS_NO_MEMORY;
  AIBinder* handedOut = nullptr;  // the root object's binder, held until the reply is sent
  bool ok = in != nullptr && out != nullptr;
  if (!ok) end("out of memory");
  if (ok) ok = decode(frame, in);
  if (ok && header.target == 0) {
    // The root object: hands out the service's binder.
    status = STATUS_UNKNOWN_TRANSACTION;
    if (header.code == kRootCode && root_) {
      handedOut = root_();
      status =
          handedOut == nullptr ? STATUS_NAME_NOT_FOUND : AParcel_writeStrongBinder(out, handedOut);
    }
  } else if (ok) {
    AIBinder* target = findTarget(header.target);
    ok = target != nullptr;
    if (ok) {
      runServed([&] {
        ServingScope serving(this, &channel);
        status = deliverIncoming(target, header.code, in, out, header.flags, caller());
      });
      AIBinder_decStrong(target);
    }
  }
  if (in != nullptr) AParcel_delete(in);
  if (ok) {
    Encoded encoded;
    if (status == STATUS_OK) status = encode(*out, &encoded);
    if (status != STATUS_OK) encoded = Encoded();
    OutgoingFrame answer = bareFrame(FrameType::kReply, static_cast<uint32_t>(status), 0, 0);
    if (status == STATUS_OK) attachParcel(*out, &encoded, &answer);
    if (std::max<size_t>(header.dataSize, answer.header.dataSize) >= kLargeCallBytes) {
      channel.servedLarge = true;
    }
    if (channel.socket.write(answer) != IoResult::kOk) {
      end("a call socket closed");
      ok = false;
    } else {
      noteSent(encoded);
    }
  }
  if (out != nullptr) AParcel_delete(out);
  if (handedOut != nullptr) {
    releaseRemotely(handedOut);
    AIBinder_decStrong(handedOut);
  }
  return ok;
}

AIBinder* Session::root(binder_status_t* status) {
  AParcel* request = AParcel_create();
  AParcel* reply = AParcel_create();
  AIBinder* service = nullptr;
  *status = STATUS_NO_MEMORY;
  if (request != nullptr && reply != nullptr) {
    *status = transact(0, kRootCode, *request, reply, 0);
    if (*status == STATUS_OK) *status = AParcel_setDataPosition(reply, 0);
    if (*status == STATUS_OK) *status = AParcel_readStrongBinder(reply, &service);
    if (*status == STATUS_OK && service == nullptr) *status = STATUS_NAME_NOT_FOUND;
  }
  if (request != nullptr) AParcel_delete(request);
  if (reply != nullptr) AParcel_delete(reply);
  return service;
}

}  // namespace socket_transport
}  // namespace binder_host
