// --timeout: a service that does not answer in time ends the program.
//
// A binder call cannot be abandoned half way (the reply would arrive for a thread that left), so
// when the time is up the process writes the prepared message and exits with kExitTimeout from
// the timer's signal handler, without unwinding. Threads: arm and disarm from the main thread.
#pragma once

#include <cstdint>
#include <string>

namespace binder_tool {

// From now on, `ms` milliseconds without disarm() write `message` (a whole text or JSON line)
// to stderr, or to stdout when `toStdout`, and exit. 0 arms nothing.
void armTimeout(uint32_t ms, const std::string& message, bool toStdout);
void disarmTimeout();

}  // namespace binder_tool
