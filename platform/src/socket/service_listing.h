// The registry's names over sockets: what listens in the service directory, and who serves it.
//
// Threads: any thread.
#pragma once

#include <android/binder_status.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace binder_host {
namespace socket_transport {

// The instance name a socket file name stands for (the reverse of encodeInstanceName); false for
// a file name that encoding never produces (a byte kept as is that should be escaped, lower-case
// or broken %XX, "." or "..").
bool decodeInstanceName(const std::string& fileName, std::string* instance);

struct ListedService {
  std::string instance;
  pid_t pid = -1;  // the serving process (SO_PEERCRED of its socket); -1 if it refused us
};

// Every instance a process serves now, sorted by name: socket files of the directory whose
// names decode and where somebody listens. Files left by dead services are skipped.
// STATUS_NO_INIT if the directory is refused or cannot be read.
binder_status_t listServices(std::vector<ListedService>* services);

}  // namespace socket_transport
}  // namespace binder_host
