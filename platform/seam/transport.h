// The seam between binder objects and the way their transactions travel.
//
// A binder is either local (its class's onTransact runs in this process) or a proxy for an object
// of another process. Every proxy belongs to exactly one Connection: the link to the process that
// owns the object. A Connection is the only thing that knows how bytes, binder objects and
// descriptors move to that process (Unix sockets, socket/session.h, or the kernel binder driver,
// driver/driver_process.h); parcels, statuses and the package never see it.
//
// Threads: every method may be called from any thread at once.
#pragma once

#include <android/binder_ibinder.h>

#include <cstdint>
#include <memory>

namespace binder_host {

// Identifies an object inside its owner's process, as that owner told us. Only meaningful
// together with the Connection it came from.
using ObjectId = uint64_t;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  virtual ~Connection() = default;

  // Sends `in` as transaction `code` to object `target` of the peer and, unless `flags` holds
  // FLAG_ONEWAY, waits for the reply and fills `*reply` (a fresh, empty parcel owned by the
  // caller). `in` keeps its contents; the connection copies what it needs. Returns STATUS_OK or a
  // transport error: STATUS_DEAD_OBJECT once the peer is gone, STATUS_FAILED_TRANSACTION for a
  // request the connection cannot carry (too large, too many descriptors), or the status the
  // peer's side produced for the transaction (STATUS_UNKNOWN_TRANSACTION, STATUS_BAD_TYPE, ...).
  virtual binder_status_t transact(ObjectId target, transaction_code_t code, const AParcel& in,
                                   AParcel* reply, binder_flags_t flags) = 0;

  // The last strong reference of this process's proxy `proxy` for `target` has gone (it can no
  // longer be promoted and is about to be freed); the connection forgets it and, unless a newer
  // proxy for the same object has taken its place, tells the peer that this process no longer
  // holds the object. Must not call back into `proxy`.
  virtual void proxyReleased(ObjectId target, const AIBinder* proxy) = 0;

  // False once the peer is known to be gone; stays false.
  virtual bool isAlive() const = 0;
};

}  // namespace binder_host
