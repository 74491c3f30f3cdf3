// Stability of binders: which partitions may talk to them.
//
// Ownership: the functions borrow the binder. Threads: any thread, before the binder is sent.
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  // Transaction flag of calls that stay inside the vendor partition.
  FLAG_PRIVATE_VENDOR = 0x10000000,
};

// Marks a local binder as part of a stable (VINTF) interface; it is then written into parcels
// with the VINTF stability word.
__attribute__((visibility("default"))) void AIBinder_markVintfStability(AIBinder* binder);

#ifdef __cplusplus
}  // extern "C"
#endif
