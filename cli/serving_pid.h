// Which process serves a registered name, as the platform's registry tells (the service
// directory over sockets, binder-servicemanager over the driver).
#pragma once

#include <sys/types.h>

#include <string>

namespace securecamera_cli {

// The pid serving `name`, or -1 if the registry does not list it or cannot tell.
pid_t servingPid(const std::string& name);

}  // namespace securecamera_cli
