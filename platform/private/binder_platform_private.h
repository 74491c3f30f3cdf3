// Entry points of this binder platform that are not part of the NDK: for the platform's own
// tools (binder-tool), never for the package or applications. Exported by libbinder_ndk.so
// under the version LIBBINDER_NDK_PLATFORM_PRIVATE; not installed with the NDK headers.
//
// Both work the same over sockets and over the kernel driver (BINDER_DEVICE). Threads: any.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Called once per registered instance with its name (valid during the call only) and the pid of
// the process serving it, -1 when the registry cannot tell.
typedef void (*ABinderPlatform_onService)(void* context, const char* instance, pid_t pid);

// Lists every instance registered now, sorted by name: the service directory over sockets, the
// service manager over the driver. STATUS_OK, or STATUS_NO_INIT when the registry cannot be
// reached (the directory is refused, no service manager), or the transport's error.
__attribute__((visibility("default"))) binder_status_t ABinderPlatform_listServices(
    ABinderPlatform_onService onService, void* context);

// Called once per instance the VINTF manifest fragments declare, with its service name
// ("<package>.<Interface>/<instance>", valid during the call only).
typedef void (*ABinderPlatform_onDeclared)(void* context, const char* instance);

// Lists every instance declared now (the fragments AServiceManager_isDeclared reads), sorted by
// name, each once, whether or not a service runs for it. STATUS_OK, or STATUS_UNEXPECTED_NULL.
__attribute__((visibility("default"))) binder_status_t ABinderPlatform_listDeclaredInstances(
    ABinderPlatform_onDeclared onDeclared, void* context);

// Looks `instance` up as AServiceManager_checkService does (at once, nothing said on stderr) and
// says why when it is not found. STATUS_OK with `*binder` (+1 for the caller); otherwise
// `*binder` is null, the reason (naming the registry and directory searched) is given to
// `allocator` as for AParcel_readString, and the status says which kind of failure it is:
// STATUS_NAME_NOT_FOUND nobody (that may) serves the name, STATUS_PERMISSION_DENIED the access
// policy refused this caller, STATUS_NO_INIT the registry cannot be read or reached,
// STATUS_BAD_VALUE a name the registry refuses, STATUS_WOULD_BLOCK the service has no session
// left for this caller now, or another error of the transport.
__attribute__((visibility("default"))) binder_status_t ABinderPlatform_lookUpService(
    const char* instance, AIBinder** binder, void* reasonData, AParcel_stringAllocator allocator);

// The interface descriptor of `binder`: its class's for a local binder, asked of the remote
// object (INTERFACE transaction, cached per proxy) otherwise. The allocator is called as for
// AParcel_readString. STATUS_UNEXPECTED_NULL for a null binder, STATUS_DEAD_OBJECT for a dead
// one, or what the remote side answered.
__attribute__((visibility("default"))) binder_status_t ABinderPlatform_getInterfaceDescriptor(
    AIBinder* binder, void* stringData, AParcel_stringAllocator allocator);

// An empty request for `binder` without an interface token, for AIBinder_transact: a raw call
// exactly as the caller writes it. The caller owns `*in`. STATUS_UNEXPECTED_NULL for a null
// argument, STATUS_NO_MEMORY.
__attribute__((visibility("default"))) binder_status_t ABinderPlatform_prepareRawTransaction(
    AIBinder* binder, AParcel** in);

// An empty request for `binder` that starts with the interface token of `descriptor`, without
// asking the remote object which interface it is (AIBinder_associateClass would wait for that
// answer): for a one-way call to a peer that must never be waited on. The caller owns `*in`.
// STATUS_UNEXPECTED_NULL for a null argument, STATUS_NO_MEMORY.
__attribute__((visibility("default"))) binder_status_t ABinderPlatform_prepareTransactionWithToken(
    AIBinder* binder, const char* descriptor, AParcel** in);

// Runs the shell command of `binder` (the SHELL_COMMAND transaction) with `in`, `out` and `err`
// as its standard streams (the platform sends duplicates; the caller keeps its descriptors) and
// `argv`. Returns the command's status, or the transport's error.
__attribute__((visibility("default"))) binder_status_t ABinderPlatform_shellCommand(
    AIBinder* binder, int in, int out, int err, const char** argv, uint32_t argc);

// Makes `binder` the context manager (handle 0) of the binder device this process uses
// (BINDER_DEVICE): binder-servicemanager's registry. STATUS_OK; STATUS_INVALID_OPERATION over
// sockets, which have no context manager; STATUS_NO_INIT when the device cannot be opened (the
// reason is on stderr); STATUS_ALREADY_EXISTS when another process already is the manager,
// STATUS_PERMISSION_DENIED when the device refuses this process the role.
__attribute__((visibility("default"))) binder_status_t ABinderPlatform_becomeContextManager(
    AIBinder* binder);

// How many strong references all processes together hold on the object behind `binder`, a
// proxy of this process, this process's own reference included: how binder-servicemanager tells
// whether a lazy service has clients. STATUS_OK; STATUS_INVALID_OPERATION for a local binder or
// over sockets, where no process counts another's references; STATUS_PERMISSION_DENIED when the
// device answers only its context manager and this process is not it; STATUS_UNEXPECTED_NULL.
__attribute__((visibility("default"))) binder_status_t ABinderPlatform_getStrongReferenceCount(
    AIBinder* binder, uint32_t* count);

#ifdef __cplusplus
}
#endif
