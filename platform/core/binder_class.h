// A binder class: the interface descriptor and the callbacks of its local binders.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_shell.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "seam/interface_token.h"

struct AIBinder_Class {
  AIBinder_Class(const char* interfaceDescriptor, AIBinder_Class_onCreate create,
                 AIBinder_Class_onDestroy destroy, AIBinder_Class_onTransact transact)
      : descriptor(interfaceDescriptor),
        tokenDescriptor(binder_host::tokenForm(descriptor)),
        onCreate(create),
        onDestroy(destroy),
        onTransact(transact) {}

  const std::string descriptor;
  // The descriptor as it stands in an interface token (UTF-16), so that the token of every
  // incoming transaction is checked in place; null if the descriptor is not valid UTF-8, which
  // no token can name.
  const std::optional<std::u16string> tokenDescriptor;
  const AIBinder_Class_onCreate onCreate;
  const AIBinder_Class_onDestroy onDestroy;
  const AIBinder_Class_onTransact onTransact;
  // Optional handlers; atomic so that setting one never races with a transaction reading it.
  std::atomic<AIBinder_onDump> onDump{nullptr};
  std::atomic<AIBinder_handleShellCommand> handleShellCommand{nullptr};
  // False once AIBinder_Class_disableInterfaceTokenHeader ran: requests carry no token and none
  // is checked.
  std::atomic<bool> interfaceToken{true};

  // AIBinder_Class_setTransactionCodeToFunctionNameMap: entry i names FIRST_CALL_TRANSACTION + i.
  // The caller's array, which outlives the class.
  void setFunctionNames(const char** names, size_t count) {
    std::lock_guard<std::mutex> lock(namesMutex_);
    functionNames_ = names;
    functionCount_ = names == nullptr ? 0 : count;
  }
  const char* functionName(transaction_code_t code) {
    std::lock_guard<std::mutex> lock(namesMutex_);
    if (code < FIRST_CALL_TRANSACTION) return nullptr;
    size_t index = code - FIRST_CALL_TRANSACTION;
    return index < functionCount_ ? functionNames_[index] : nullptr;
  }

 private:
  std::mutex namesMutex_;
  const char** functionNames_ = nullptr;
  size_t functionCount_ = 0;
};
