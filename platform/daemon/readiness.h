// How the platform's long-running programs (binder-servicemanager, securecamera-service) tell
// whoever started them that they serve, so that nobody has to poll:
//
//   - under systemd (Type=notify; NOTIFY_SOCKET set): READY=1 with a STATUS line, through
//     libsystemd's sd_notify, and STOPPING=1 when leaving. Built without libsystemd, nothing is
//     sent (systemdNotifyBuiltIn() says so).
//   - --ready-fd N: the line "ready <pid>\n" is written to descriptor N, which is then closed.
//   - --background: the program forks; the parent returns (exit 0) only once the child said it
//     is ready, or exits 1 when the child failed first.
//
// A program calls notifyReady() only once its name is registered (or, for the service manager,
// once it is the context manager). Threads: call from the main thread.
#pragma once

#include <string>

namespace binder_daemon {

// What the readiness options of a command line asked for.
struct ReadinessOptions {
  int readyFd = -1;
  bool background = false;
};

// Takes --ready-fd N or --background at argv[*i] (advancing *i past a value). Returns false if
// argv[*i] is neither; sets *error for a bad value (not an open descriptor, or both options).
bool parseReadinessOption(int argc, char** argv, int* i, ReadinessOptions* options,
                          std::string* error);

// The usage lines of these options, for --help.
const char* readinessUsage();

// With options.background: forks. The parent waits for the child's readiness and exits from
// here (0 once ready, 1 if the child ended first); in the child this returns with
// options.readyFd set to the end the parent waits on. Without it: returns at once. False (with a
// message on stderr) if the fork failed.
bool startInBackground(ReadinessOptions* options);

// The program serves: tells systemd and the ready descriptor (closed afterwards). `status` is a
// short line for systemctl status.
void notifyReady(const ReadinessOptions& options, const std::string& status);

// The program is stopping (systemd only).
void notifyStopping();

// True if this build speaks the systemd notify protocol.
bool systemdNotifyBuiltIn();

}  // namespace binder_daemon
