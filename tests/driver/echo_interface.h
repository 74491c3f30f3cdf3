// The small interface the driver tests serve from a separate process ("test.driver.IEcho").
#pragma once

#include <android/binder_ibinder.h>

namespace driver_test {

constexpr const char* kEchoDescriptor = "test.driver.IEcho";
constexpr const char* kCallbackDescriptor = "test.driver.ICallback";

enum EchoCode : transaction_code_t {
  kEcho = FIRST_CALL_TRANSACTION,  // int32, String -> int32, String
  kCaller,                         // -> int32 uid, int32 pid
  kReadFd,                         // fd -> String (what the descriptor held)
  kCallBack,                       // binder callback, int32 v -> int32 (callback's answer to v)
  kOneway,                         // oneway int32 sequence number
  kLastSeen,                       // -> int32 last sequence number, int32 1 if all came in order
  kReturnBinder,                   // binder -> the same binder
  kNewObject,                      // -> a new local binder of the service process
  kRendezvous,                     // int32 n -> int32 1 once n calls wait here at once
  kExit,                           // oneway: the service process ends
  kFailWith,                       // int32 status -> that status as the transaction's result
  kHold,                           // binder -> nothing; the service keeps the binder until it ends
};

// The callback answers code 1 with the int32 it got plus 1000.
constexpr transaction_code_t kCallbackAnswer = FIRST_CALL_TRANSACTION;

}  // namespace driver_test
