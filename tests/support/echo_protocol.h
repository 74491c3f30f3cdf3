// The interface of the echo service (binder_test_echo_service), "binder.test.IEcho", and of the
// callbacks that clients hand it ("binder.test.ICallback"). Shared by the service program and
// the tests of both transports.
#pragma once

#include <android/binder_ibinder.h>

namespace binder_test {

constexpr const char* kEchoDescriptor = "binder.test.IEcho";
constexpr const char* kCallbackDescriptor = "binder.test.ICallback";

enum EchoCode : transaction_code_t {
  kEcho = FIRST_CALL_TRANSACTION,  // int32, byte[] -> the same int32, byte[]
  kFail,                           // int32 status -> that status as the transaction's result
  kEchoBinder,                     // binder -> the same binder
  kCallBack,                       // binder callback, int32 n -> calls it n times now; int32 sum
  kCallBackLater,                  // binder callback, int32 n -> calls it n times from a thread
  kHold,                           // binder -> keeps a strong reference
  kDropHeld,                       // drops every binder it keeps
  kReadFd,                         // fd -> byte[] with the file's content (from offset 0)
  kMakeFd,                         // byte[] -> an fd of a new memfd with that content
  kRecordOneway,                   // one-way: int32 (then anything) -> appended to the record
  kGetRecord,                      // -> int32 count, then each recorded int32
  kWhoCalls,                       // -> int32 calling uid, int32 calling pid, int32 own pid
  kFdCount,                        // -> int32 open descriptors of the service process
  kForward,                        // binder target, int32 v, byte[] -> kEcho on target; its reply
  kBlock,                          // never returns (until the process dies)
  kEchoSize,                       // int32 n -> byte[] of n bytes (i % 251)
  kThreadCount,                    // -> int32 threads of the service process
  kHeldCount,                      // -> int32 binders it keeps
  kCallBackAndDie,                 // binder callback -> calls it once, then SIGKILLs itself
  kNewObject,                      // -> a new local binder of the service process
  kRendezvous,                     // int32 n -> int32 1 once n calls wait here at once (else 0)
  kExit,                           // one-way: the service process exits normally
  kCrowd,                          // int32 n -> waits (at most 1 s) for n calls here at once;
                                   //   int32 the most that were here at once
};

// Callback codes.
enum CallbackCode : transaction_code_t {
  kOnEvent = FIRST_CALL_TRANSACTION,  // int32 i -> int32 i * 2
};

// Exit codes of the service program.
enum EchoServiceExit {
  kEchoExitFailed = 1,      // registering failed for another reason, or the pool returned
  kEchoExitUsage = 2,       //
  kEchoExitNotFound = 3,    // lookup: the name was not found
  kEchoExitRefused = 4,     // registering was refused with EX_SECURITY
  kEchoExitCannotDrop = 5,  // --as-uid: the process could not take that uid
};

}  // namespace binder_test
