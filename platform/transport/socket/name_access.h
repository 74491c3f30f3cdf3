// Who may register, find and serve a name over sockets: in a shared registry (service_dir.h, the
// system registry) the access policy's files (private/service_policy.h) where a rule names it, and
// the same-user rule of peer_credentials.h where none does (a service takes its own user and root;
// a client trusts services of its own user and root, a root client any). A private registry is
// one user's own, which nobody else can write to or reach: there the same-user rule holds for
// every name, so development without root works whatever policy the machine has installed.
//
// The policy is read once per process, at its first use. Broken policy files refuse every
// registration and lookup in a shared registry (with the error), since nobody can tell what they
// meant.
//
// Each check takes the uid the kernel reports (SO_PEERCRED, or this process's effective uid)
// and fills `why` with what decided, for the caller's message. Threads: any thread.
#pragma once

#include <sys/types.h>

#include <string>

#include "socket/peer_credentials.h"

namespace binder_host {
namespace socket_transport {

// `shared`: whether the registry is shared (the policy applies) or private (it does not).

// This process's policy: false (with the error in `why`) when its files cannot be read.
bool policyUsable(std::string* why);

// True if a rule of the policy governs `instance` there (messages say "refused by policy" then).
bool policyGoverns(bool shared, const std::string& instance);

// May this process (its effective uid) register `instance`?
bool mayRegister(bool shared, const std::string& instance, std::string* why);

// May this process look `instance` up and call it? (The service checks again.)
bool mayFind(bool shared, const std::string& instance, std::string* why);

// For a service: may `client` use `instance`?
bool clientMayUse(bool shared, const PeerCredentials& client, const std::string& instance,
                  std::string* why);

// For a client: may a process of `uid` serve `instance` (it listens on its socket, or owns its
// name directory)?
bool mayServe(bool shared, uid_t uid, const std::string& instance, std::string* why);

}  // namespace socket_transport
}  // namespace binder_host
