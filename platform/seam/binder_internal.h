// Internal view of binder objects, shared by the binder core and the transports.
// Nothing here is exported from libbinder_ndk.so.
#pragma once

#include <android/binder_ibinder.h>
#include <sys/types.h>

#include <memory>

#include "transport.h"

namespace binder_host {

// Who is calling: set for the duration of an incoming transaction, read by
// AIBinder_getCallingUid/Pid/Sid. Outside a transaction they report this process (and no label).
struct CallerIdentity {
  uid_t uid;
  pid_t pid;
  // The caller's security label as the kernel tells it, or null where the system labels nothing
  // (or the transport was not asked for it); owned by the transport, valid while the call runs.
  const char* sid = nullptr;
};

// Makes a new proxy for object `id` of the peer behind `connection`, with one strong reference
// for the caller. The connection keeps the proxy table (one proxy per object while it lives);
// this only builds the object. When the proxy's last strong reference goes, the platform calls
// connection->proxyReleased(id, proxy) exactly once.
AIBinder* newProxy(const std::shared_ptr<Connection>& connection, ObjectId id);

// For a proxy: its connection and object id (true). For a local binder or null: false.
bool proxyTarget(const AIBinder* binder, std::shared_ptr<Connection>* connection, ObjectId* id);

// True if `weak` was made from `binder` (whether or not it can still be promoted).
bool weakRefersTo(const AIBinder_Weak* weak, const AIBinder* binder);

// The peer that owns `proxy` is gone: from now on the proxy is not alive, its transactions fail
// with STATUS_DEAD_OBJECT, and every death recipient linked to it runs once (onBinderDied, then
// onUnlinked), on the calling thread. Later calls do nothing. The caller holds a strong reference.
void markProxyDead(AIBinder* proxy);

// Runs an incoming transaction that a transport received for `target` (a local binder, or a proxy
// this process passed on to another peer) exactly as AIBinder_transact would run it locally:
// system codes, the interface-token check, the class's onTransact. AIBinder_getCallingUid/Pid
// report `caller` while it runs. `out` is an empty parcel the transport sends back as the reply
// when the result is STATUS_OK and the call is not one-way.
binder_status_t deliverIncoming(AIBinder* target, transaction_code_t code, const AParcel* in,
                                AParcel* out, binder_flags_t flags, const CallerIdentity& caller);

// What a local binder asked of the transport that publishes it, before it was first sent
// (AIBinder_setRequestingSid, _setMinSchedulerPolicy, _setInheritRt). For a proxy or null: no
// label, SCHED_OTHER at nice 19 (no minimum), no inheritance.
struct ServingRequests {
  bool requestingSid = false;
  int policy = 0;
  int priority = 19;
  bool inheritRt = false;
};
ServingRequests servingRequests(const AIBinder* binder);

// True if `binder` was marked with AIBinder_markVintfStability (its parcel stability word is then
// VINTF). False for null.
bool isVintf(const AIBinder* binder);

}  // namespace binder_host
