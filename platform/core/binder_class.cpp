// AIBinder_Class_*: classes are made once per interface and live for the rest of the process,
// since binders of them may exist on any thread at any time.
#include "binder_class.h"

#include <new>

extern "C" {

AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                      AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact) {
  if (interfaceDescriptor == nullptr || onCreate == nullptr || onDestroy == nullptr ||
      onTransact == nullptr) {
    return nullptr;
  }
  try {
    return new AIBinder_Class(interfaceDescriptor, onCreate, onDestroy, onTransact);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump) {
  if (clazz == nullptr) return;
  clazz->onDump.store(onDump, std::memory_order_release);
}

void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz,
                                          AIBinder_handleShellCommand handleShellCommand) {
  if (clazz == nullptr) return;
  clazz->handleShellCommand.store(handleShellCommand, std::memory_order_release);
}

void AIBinder_Class_disableInterfaceTokenHeader(AIBinder_Class* clazz) {
  if (clazz == nullptr) return;
  clazz->interfaceToken.store(false, std::memory_order_release);
}

void AIBinder_Class_setTransactionCodeToFunctionNameMap(AIBinder_Class* clazz,
                                                        const char** transactionCodeToFunctionMap,
                                                        size_t length) {
  if (clazz == nullptr) return;
  clazz->setFunctionNames(transactionCodeToFunctionMap, length);
}

const char* AIBinder_Class_getFunctionName(AIBinder_Class* clazz, transaction_code_t code) {
  if (clazz == nullptr) return nullptr;
  return clazz->functionName(code);
}

const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz) {
  if (clazz == nullptr) return nullptr;
  return clazz->descriptor.c_str();
}

}  // extern "C"
