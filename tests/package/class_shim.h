// Interposers of the binder class functions for the refused-class tests. A program includes this
// header once, after defining SC_REFUSED_DESCRIPTOR, and is linked with its symbols exported: the
// package library, whose classes are defined while it loads, then binds to these definitions ahead
// of libbinder_ndk.so. AIBinder_Class_define answers null for SC_REFUSED_DESCRIPTOR during load;
// every function records its calls and passes them on to the real platform.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_shell.h>
#include <android/binder_stability.h>
#include <dlfcn.h>

#include <cstring>

#ifndef SC_REFUSED_DESCRIPTOR
#error "define SC_REFUSED_DESCRIPTOR before including class_shim.h"
#endif

namespace {

// Filled while the package library loads, before any constructor of this program runs: plain
// zero-initialised data only. Once this program's own initialisation has run, the shims only pass
// calls on, so the tests may define classes of their own.
bool loadDone = false;
[[maybe_unused]] const bool markLoadDone = (loadDone = true);
constexpr int kMaxRecorded = 16;
int definedCount = 0;
const char* definedDescriptors[kMaxRecorded];
AIBinder_Class* definedClasses[kMaxRecorded];
int dumpSetCount = 0;
AIBinder_Class* dumpSetOn[kMaxRecorded];
int markedCount = 0;
AIBinder* lastMarked = nullptr;
int shellSetCount = 0;
AIBinder_Class* shellSetOn[kMaxRecorded];

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

AIBinder_Class* AIBinder_Class_define(const char* descriptor, AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact) {
  using Define = AIBinder_Class* (*)(const char*, AIBinder_Class_onCreate, AIBinder_Class_onDestroy,
                                     AIBinder_Class_onTransact);
  static const Define real = next<Define>("AIBinder_Class_define");
  if (loadDone) return real(descriptor, onCreate, onDestroy, onTransact);
  AIBinder_Class* clazz = nullptr;
  if (descriptor == nullptr || std::strcmp(descriptor, SC_REFUSED_DESCRIPTOR) != 0) {
    clazz = real(descriptor, onCreate, onDestroy, onTransact);
  }
  if (definedCount < kMaxRecorded) {
    definedDescriptors[definedCount] = descriptor;
    definedClasses[definedCount] = clazz;
    ++definedCount;
  }
  return clazz;
}

void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump) {
  using SetOnDump = void (*)(AIBinder_Class*, AIBinder_onDump);
  static const SetOnDump real = next<SetOnDump>("AIBinder_Class_setOnDump");
  if (!loadDone && dumpSetCount < kMaxRecorded) dumpSetOn[dumpSetCount++] = clazz;
  real(clazz, onDump);
}

void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz,
                                          AIBinder_handleShellCommand handleShellCommand) {
  using SetShell = void (*)(AIBinder_Class*, AIBinder_handleShellCommand);
  static const SetShell real = next<SetShell>("AIBinder_Class_setHandleShellCommand");
  if (!loadDone && shellSetCount < kMaxRecorded) shellSetOn[shellSetCount++] = clazz;
  real(clazz, handleShellCommand);
}

void AIBinder_markVintfStability(AIBinder* binder) {
  using Mark = void (*)(AIBinder*);
  static const Mark real = next<Mark>("AIBinder_markVintfStability");
  ++markedCount;
  lastMarked = binder;
  real(binder);
}

}  // extern "C"
