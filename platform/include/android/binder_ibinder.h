// Binder objects: classes, local binders, proxies, weak references, transactions and death
// notifications.
//
// Ownership: AIBinder is reference counted. Every function documented as returning "+1" hands the
// caller one strong reference, which it gives back with AIBinder_decStrong (ndk::SpAIBinder does
// this). AIBinder_Class objects live for the rest of the process. AIBinder_Weak and
// AIBinder_DeathRecipient are owned by whoever created them and freed with their _delete
// function. Parcels passed to AIBinder_transact are consumed by it.
//
// Threads: every function may be called from any thread at once, except the AIBinder_Class_set*
// functions, which must run before the class is used to make binders.
#pragma once

#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t transaction_code_t;
typedef uint32_t binder_flags_t;

enum {
  // The call returns as soon as the request is sent; no reply comes back.
  FLAG_ONEWAY = 0x01,
  // The transport wipes the request and reply buffers once it is done with them.
  FLAG_CLEAR_BUF = 0x20,
};

enum {
  FIRST_CALL_TRANSACTION = 0x00000001,
  LAST_CALL_TRANSACTION = 0x00ffffff,
};

struct AIBinder;
typedef struct AIBinder AIBinder;
struct AIBinder_Class;
typedef struct AIBinder_Class AIBinder_Class;
struct AIBinder_Weak;
typedef struct AIBinder_Weak AIBinder_Weak;
struct AIBinder_DeathRecipient;
typedef struct AIBinder_DeathRecipient AIBinder_DeathRecipient;

// Makes the user data of a new local binder from the `args` given to AIBinder_new.
typedef void* (*AIBinder_Class_onCreate)(void* args);
// Frees the user data once the binder's last strong reference is gone.
typedef void (*AIBinder_Class_onDestroy)(void* userData);
// Serves transaction `code` of a local binder: reads `in` (positioned after the interface token
// for codes FIRST_CALL_TRANSACTION..LAST_CALL_TRANSACTION) and writes the reply into `out`.
typedef binder_status_t (*AIBinder_Class_onTransact)(AIBinder* binder, transaction_code_t code,
                                                     const AParcel* in, AParcel* out);
// Writes a textual dump of the binder to `fd` (not owned; do not close it).
typedef binder_status_t (*AIBinder_onDump)(AIBinder* binder, int fd, const char** args,
                                           uint32_t numArgs);
// Death notification callbacks; `cookie` is the value given to AIBinder_linkToDeath.
typedef void (*AIBinder_DeathRecipient_onBinderDied)(void* cookie);
typedef void (*AIBinder_DeathRecipient_onBinderUnlinked)(void* cookie);

// Defines a binder class. Null if any argument is null. The descriptor is copied.
__attribute__((visibility("default"))) AIBinder_Class* AIBinder_Class_define(
    const char* interfaceDescriptor, AIBinder_Class_onCreate onCreate,
    AIBinder_Class_onDestroy onDestroy, AIBinder_Class_onTransact onTransact)
    __attribute__((warn_unused_result));

// Sets the handler of dump transactions for binders of this class.
__attribute__((visibility("default"))) void AIBinder_Class_setOnDump(AIBinder_Class* clazz,
                                                                     AIBinder_onDump onDump);

// The descriptor the class was defined with (owned by the class).
__attribute__((visibility("default"))) const char* AIBinder_Class_getDescriptor(
    const AIBinder_Class* clazz);

// Makes a local binder of `clazz`, with user data onCreate(args); +1. Null for a null class.
__attribute__((visibility("default"))) AIBinder* AIBinder_new(const AIBinder_Class* clazz,
                                                              void* args)
    __attribute__((warn_unused_result));

// True for a proxy of an object of another process.
__attribute__((visibility("default"))) bool AIBinder_isRemote(const AIBinder* binder);

// True for a local binder; for a proxy, true until its process is known to be gone.
__attribute__((visibility("default"))) bool AIBinder_isAlive(const AIBinder* binder);

// Sends a ping transaction. STATUS_UNEXPECTED_NULL for null.
__attribute__((visibility("default"))) binder_status_t AIBinder_ping(AIBinder* binder);

// Asks the binder to dump itself into `fd` (the caller keeps ownership of it). A local binder runs
// its class's onDump (STATUS_OK when there is none); a proxy sends a dump transaction carrying a
// copy of the descriptor.
__attribute__((visibility("default"))) binder_status_t AIBinder_dump(AIBinder* binder, int fd,
                                                                     const char** args,
                                                                     uint32_t numArgs);

// Registers `recipient` to run once the remote process of proxy `binder` dies: onBinderDied(cookie)
// then onUnlinked(cookie). The link does not keep the binder alive. Local binder:
// STATUS_INVALID_OPERATION; already dead proxy: STATUS_DEAD_OBJECT.
__attribute__((visibility("default"))) binder_status_t AIBinder_linkToDeath(
    AIBinder* binder, AIBinder_DeathRecipient* recipient, void* cookie);

// Removes one link made by AIBinder_linkToDeath with the same recipient and cookie, running
// onUnlinked(cookie). STATUS_NAME_NOT_FOUND when there is no such link.
__attribute__((visibility("default"))) binder_status_t AIBinder_unlinkToDeath(
    AIBinder* binder, AIBinder_DeathRecipient* recipient, void* cookie);

// The uid and pid of the process whose transaction this thread is serving; outside a
// transaction from another process, this process's own.
__attribute__((visibility("default"))) uid_t AIBinder_getCallingUid(void);
__attribute__((visibility("default"))) pid_t AIBinder_getCallingPid(void);

// Strong references. Null is ignored. The last AIBinder_decStrong destroys the binder; for a
// local binder that runs the class's onDestroy(userData).
__attribute__((visibility("default"))) void AIBinder_incStrong(AIBinder* binder);
__attribute__((visibility("default"))) void AIBinder_decStrong(AIBinder* binder);

// Number of strong references, for debugging only; -1 for null.
__attribute__((visibility("default"))) int32_t AIBinder_debugGetRefCount(AIBinder* binder);

// Associates a binder with a class so that its transactions can be prepared. A local binder keeps
// the class it was made with: true only for that class. A proxy may be associated once, with a
// class whose descriptor equals the remote object's; later calls are true only for that class.
// False for null arguments and for a proxy whose process is gone.
__attribute__((visibility("default"))) bool AIBinder_associateClass(AIBinder* binder,
                                                                    const AIBinder_Class* clazz);

// The class of the binder, or null for a proxy not yet associated with one.
__attribute__((visibility("default"))) const AIBinder_Class* AIBinder_getClass(AIBinder* binder);

// The user data made by onCreate; null for a proxy.
__attribute__((visibility("default"))) void* AIBinder_getUserData(AIBinder* binder);

// Makes the request parcel of a transaction to `binder`: a new parcel (owned by the caller until
// it is passed to AIBinder_transact) holding the interface token of the binder's class.
// STATUS_INVALID_OPERATION if the binder has no class; STATUS_UNEXPECTED_NULL for null arguments.
__attribute__((visibility("default"))) binder_status_t AIBinder_prepareTransaction(AIBinder* binder,
                                                                                   AParcel** in);

// Runs transaction `code` with the request `*in`, which must have been prepared for `binder`.
// Always consumes `*in` and sets it to null. On success `*out` is a new reply parcel owned by the
// caller; on error it is null. Flags other than FLAG_ONEWAY, FLAG_CLEAR_BUF and
// FLAG_PRIVATE_VENDOR give STATUS_BAD_VALUE. A local binder serves the call on this thread.
__attribute__((visibility("default"))) binder_status_t AIBinder_transact(
    AIBinder* binder, transaction_code_t code, AParcel** in, AParcel** out, binder_flags_t flags);

// A weak reference to `binder` (null for null), owned by the caller.
__attribute__((visibility("default"))) AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder)
    __attribute__((warn_unused_result));

// Frees a weak reference; null is ignored.
__attribute__((visibility("default"))) void AIBinder_Weak_delete(AIBinder_Weak* weakBinder);

// +1 on the binder if it still has a strong reference somewhere, else null.
__attribute__((visibility("default"))) AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder)
    __attribute__((warn_unused_result));

// A second weak reference to the same binder, owned by the caller; null for null.
__attribute__((visibility("default"))) AIBinder_Weak* AIBinder_Weak_clone(const AIBinder_Weak* weak)
    __attribute__((warn_unused_result));

// Makes a death recipient, owned by the caller. Null if onBinderDied is null.
__attribute__((visibility("default"))) AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
    AIBinder_DeathRecipient_onBinderDied onBinderDied) __attribute__((warn_unused_result));

// Sets the callback that runs once per link when it ends (after onBinderDied, on unlink, when the
// recipient is deleted or when the proxy goes away): the place to free the cookie.
__attribute__((visibility("default"))) void AIBinder_DeathRecipient_setOnUnlinked(
    AIBinder_DeathRecipient* recipient, AIBinder_DeathRecipient_onBinderUnlinked onUnlinked);

// Unlinks the recipient from every binder (each link's onUnlinked runs once) and frees it. A
// callback already running on another thread may still finish after this returns. Null is ignored.
__attribute__((visibility("default"))) void AIBinder_DeathRecipient_delete(
    AIBinder_DeathRecipient* recipient);

// --- Ordering (API 31)
// -----------------------------------------------------------------------------

// A strict total order of binders, stable for each object's life, for sorted containers. Two
// proxies of one remote object (reached through the same peer) are equivalent. Null orders first.
__attribute__((visibility("default"))) bool AIBinder_lt(const AIBinder* lhs, const AIBinder* rhs);

// Weak references order as the binders they were made from, also after those binders are gone.
__attribute__((visibility("default"))) bool AIBinder_Weak_lt(const AIBinder_Weak* lhs,
                                                             const AIBinder_Weak* rhs);

// --- Extensions (API 30)
// ---------------------------------------------------------------------------

// Attaches `ext` (borrowed; the binder keeps its own reference, null detaches) to the local
// `binder`, so that holders of `binder` can reach an extended interface. Call before the binder
// is first sent. STATUS_UNEXPECTED_NULL for a null binder, STATUS_INVALID_OPERATION for a proxy.
__attribute__((visibility("default"))) binder_status_t AIBinder_setExtension(AIBinder* binder,
                                                                             AIBinder* ext);

// The extension of `binder` in *outExt, +1, or null if it has none. On a proxy this asks the
// owning process (a transaction; its status is returned).
__attribute__((visibility("default"))) binder_status_t AIBinder_getExtension(AIBinder* binder,
                                                                             AIBinder** outExt);

// --- Calling context (API 31)
// ----------------------------------------------------------------------

// The local `binder` wants its callers' security context: AIBinder_getCallingSid reports it during
// transactions on it. Call before the binder is first sent.
__attribute__((visibility("default"))) void AIBinder_setRequestingSid(AIBinder* binder,
                                                                      bool requestingSid);

// The caller's security context (a label such as "unconfined" or an SELinux context) while this
// thread serves a transaction on a binder that asked for it; null otherwise, and null where the
// system labels no processes. Valid until the transaction ends; not to be freed.
__attribute__((visibility("default"))) const char* AIBinder_getCallingSid(void);

// True on a thread while it serves a transaction that came from another process.
__attribute__((visibility("default"))) bool AIBinder_isHandlingTransaction(void);

// --- Scheduling (API 31)
// ---------------------------------------------------------------------------

// Every transaction on the local `binder` runs at least at `policy` and `priority`: SCHED_NORMAL
// (SCHED_OTHER) with a nice value -20..19, or SCHED_FIFO / SCHED_RR with 1..99. The serving thread
// gets its own policy back afterwards. Raising a thread above its own needs the privilege to (root
// or CAP_SYS_NICE); without it the call runs at the thread's own. Call before the binder is sent.
__attribute__((visibility("default"))) void AIBinder_setMinSchedulerPolicy(AIBinder* binder,
                                                                           int policy,
                                                                           int priority);

// Whether a real-time caller's policy may carry over to the serving thread of the local `binder`
// (where the transport can tell it). Call before the binder is sent.
__attribute__((visibility("default"))) void AIBinder_setInheritRt(AIBinder* binder, bool inheritRt);

// --- Classes (API 33, 34)
// --------------------------------------------------------------------------

// Binders of `clazz` neither write nor check the interface token (for interfaces whose peers
// send none). Call before the class makes binders.
__attribute__((visibility("default"))) void AIBinder_Class_disableInterfaceTokenHeader(
    AIBinder_Class* clazz);

// Names the class's methods for diagnostics: entry i names code FIRST_CALL_TRANSACTION + i.
// The array (and its strings) must outlive the class. Call before the class is used.
__attribute__((visibility("default"))) void AIBinder_Class_setTransactionCodeToFunctionNameMap(
    AIBinder_Class* clazz, const char** transactionCodeToFunctionMap, size_t length);

// The name of `code` in the class's map, or null if the map has none.
__attribute__((visibility("default"))) const char* AIBinder_Class_getFunctionName(
    AIBinder_Class* clazz, transaction_code_t code);

#ifdef __cplusplus
}  // extern "C"
#endif
