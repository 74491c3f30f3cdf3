// `binder-tool list`: every registered instance with its serving pid and interface, each service
// asked at once on a thread of its own, so that one that does not answer (stopped, or a silent
// listener) costs the listing its own deadline once and hides none of the others.
//
// Threads: call from the main thread. Lookups still running at the deadline are left behind on
// their threads (a binder call cannot be abandoned half way); the caller then ends the process
// without waiting for them (leftBehind()).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace binder_tool {

struct ListedService {
  std::string name;
  pid_t pid = -1;          // -1: the registry does not know
  bool answered = false;   // false: no answer within the deadline
  bool found = false;      // the registry gave a binder for the name
  bool described = false;  // it told its interface descriptor
  std::string descriptor;
};

// Looks up each of `names` (with its pid from the registry) and asks it for its interface, all
// at once; waits until each has answered or `deadline` has passed since the start.
std::vector<ListedService> describeServices(std::vector<ListedService> services,
                                            std::chrono::milliseconds deadline);

// True when a lookup of describeServices did not end in time and still runs.
bool leftBehind();

}  // namespace binder_tool
