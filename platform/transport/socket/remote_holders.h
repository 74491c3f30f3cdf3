// How many references other processes hold to each binder of this process, over every session:
// one per session whose export table has the binder (object_tables.h), and one for each root
// object's hand-out of a service's binder while its reply is being written (so a client that is
// being handed a binder counts before its export is recorded). The lazy services of the core
// ask it (ProcessTransport::hasRemoteClients) and hear of every change from none to some and back
// (remoteClientsChanged).
//
// Threads: any thread; safe to call with a session's lock held.
#pragma once

#include <android/binder_ibinder.h>

namespace binder_host {
namespace socket_transport {

void holdRemotely(const AIBinder* binder);
void releaseRemotely(const AIBinder* binder);
bool heldRemotely(const AIBinder* binder);

}  // namespace socket_transport
}  // namespace binder_host
