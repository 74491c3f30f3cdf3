// Publishing a binder under an instance name: a listening socket in the service directory (or
// the one socket activation handed over for its path, socket_activation.h) and the thread that
// accepts its clients.
//
// Registering a name this process already serves replaces the binder. A socket file left by a
// service that died (connecting to it is refused) is replaced; a name that another process
// serves right now is refused with EX_ILLEGAL_STATE. The check and the bind run under an
// exclusive lock of the directory, so two processes cannot both take a name. At normal exit and
// at quick_exit the process removes the socket files it created (a process that is killed or
// leaves with _exit leaves them behind; the next registration replaces them). A service that wants
// to withdraw a name earlier may simply unlink the file: clients find nothing there from then on,
// sessions already open stay.
//
// Each accepted socket becomes a session (session.h), within the shares of session_shares.h
// (as many as the descriptor limit allows, 64 to 8192 per name; 8 per process, three quarters per
// user; a full share makes room from the quietest session of the heaviest process). A client that
// gets no share, or whose user this service does not serve, is answered at once (STATUS_WOULD_BLOCK
// or STATUS_PERMISSION_DENIED in the welcome) and closed, without a thread of its own.
//
// Ownership: the registry holds a strong reference to each published binder for the life of
// the process. Threads: any thread.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

namespace binder_host {
namespace socket_transport {

// EX_NONE, EX_NULL_POINTER (no binder), EX_ILLEGAL_ARGUMENT (a refused name), EX_SECURITY (the
// directory is refused), EX_ILLEGAL_STATE (another process serves the name, or the socket could
// not be made).
binder_exception_t publishService(const char* instance, AIBinder* binder);

// The binder this process published as `instance`, with +1, or null.
AIBinder* publishedService(const char* instance);

// While withdrawn, clients of `instance` that ask for its binder are told nobody serves it
// (STATUS_NAME_NOT_FOUND; they ask again, and a service started again by socket activation answers
// them); the socket stays open, so connections wait in its queue. STATUS_NAME_NOT_FOUND if this
// process did not publish the name.
binder_status_t withdrawService(const char* instance);
void restoreService(const char* instance);

}  // namespace socket_transport
}  // namespace binder_host
