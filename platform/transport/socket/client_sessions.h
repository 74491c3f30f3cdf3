// The sessions this process opened to services, by the socket path they were opened on.
//
// A service is reached once per socket file: a second checkService of the same name reuses the
// live session (so a binder received twice is the same proxy), and a new file at that path (a
// restarted service) gets a new session.
//
// Threads: any thread.
#pragma once

#include <android/binder_status.h>

#include <functional>
#include <memory>
#include <string>

#include "socket/peer_credentials.h"

namespace binder_host {
namespace socket_transport {

class Session;

// A live session to the service listening at `path`, reused or new; a new one only with a
// service `trusted` accepts (Session::connect). STATUS_NAME_NOT_FOUND when nobody listens there,
// otherwise as Session::connect.
binder_status_t sessionForService(const std::string& path, std::shared_ptr<Session>* session,
                                  const std::function<bool(const PeerCredentials&)>& trusted);

// Stops reusing `session` for `path` (it turned out dead before it noticed).
void forgetService(const std::string& path, const Session* session);

// True if a service listens at `path` now.
bool serviceListening(const std::string& path);

// Tells every live session this process opened that it now serves `limit` call sockets.
void raiseServedChannels(uint32_t limit);

}  // namespace socket_transport
}  // namespace binder_host
