// The interface of the test service's object, "transport.test.IEcho", and of the callbacks that
// clients hand it ("transport.test.ICallback"). Shared by the service binary and the tests.
#pragma once

#include <android/binder_ibinder.h>

namespace transport_test {

constexpr const char* kEchoDescriptor = "transport.test.IEcho";
constexpr const char* kCallbackDescriptor = "transport.test.ICallback";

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
  kRecordOneway,                   // one-way: int32 -> appended to the record
  kGetRecord,                      // -> int32 count, then each recorded int32
  kWhoCalls,                       // -> int32 calling uid, int32 calling pid, int32 own pid
  kFdCount,                        // -> int32 open descriptors of the service process
  kForward,                        // binder target, int32 v, byte[] -> kEcho on target; its reply
  kBlock,                          // never returns (until the process dies)
  kEchoSize,                       // int32 n -> byte[] of n bytes (i % 251)
  kThreadCount,                    // -> int32 threads of the service process
  kHeldCount,                      // -> int32 binders it keeps
  kCallBackAndDie,                 // binder callback -> calls it once, then SIGKILLs itself
};

// Callback codes.
enum CallbackCode : transaction_code_t {
  kOnEvent = FIRST_CALL_TRANSACTION,  // int32 i -> int32 i * 2
};

}  // namespace transport_test
