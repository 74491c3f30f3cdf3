// Starting a declared service (start_declarations.h) when a client waits for a name that nobody
// serves: binder-servicemanager's getService calls startFor; checkService never starts anything.
//
// A start forks and executes the block's argv (execve of its path, never a shell) with:
// - a clean environment: PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin,
//   BINDER_DEVICE=<the device this service manager serves>, then the block's setenv values;
// - the block's user and groups (setgroups, setgid, setuid, in that order). A service manager
//   that is not root starts only blocks that name no other user and no group; others are refused
//   with the reason;
// - stdin from /dev/null, stdout and stderr inherited (the journal), every other descriptor
//   closed, the signal mask empty and every signal's disposition the default, in a session of
//   its own.
// If the program cannot be executed, the child says why through a close-on-exec pipe, and the
// log names the real cause: "cannot start <service> (<file>:<line>): <path>: No such file or
// directory".
//
// A block never runs twice at once, and starts at most once a second (a client that spins on a
// service that crashes at once cannot make a fork loop). leaving(pid) tells that a started
// process has withdrawn its names (a lazy service on its way out): it no longer holds a new
// start back. Each child is reaped as soon as it ends, by a thread that waits for it; every
// start and every end (exit status or signal) is logged.
//
// The declarations are read again before a start when their files changed (stampOf): an
// administrator adds one without restarting the service manager. Declarations that cannot be
// used are logged once per change of the files, and nothing is started until they are fixed.
//
// Threads: startFor, leaving and refresh may be called from any thread at once. The destructor
// waits until every started process has ended and been reaped.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "start_declarations.h"

namespace binder_servicemanager {

class ServiceStarter {
 public:
  // Where each log line goes (without its newline); by default stderr, after
  // "binder-servicemanager: ". Called from any of the starter's threads, one line at a time,
  // with the starter's lock held: it must not call the starter.
  using Log = std::function<void(const std::string& line)>;

  // Starts services for the clients of `device` from the declarations in `directories`
  // (initDirectories() for the service manager).
  ServiceStarter(std::string device, std::vector<std::string> directories, Log log = nullptr);
  ~ServiceStarter();
  ServiceStarter(const ServiceStarter&) = delete;
  ServiceStarter& operator=(const ServiceStarter&) = delete;

  enum class Outcome {
    kStarted,      // a process was started and executed its program
    kNotDeclared,  // no usable declaration serves the name
    kRunning,      // a process of the block runs already (and has not withdrawn its names)
    kTooSoon,      // the block was started less than a second ago
    kRefused,      // the block names another user or groups, and this process is not root
    kFailed,       // fork or exec failed (logged with the cause)
  };

  // A client waits for `name` and nobody serves it: starts the block that serves it, if any.
  // Returns once the child has executed its program or failed to.
  Outcome startFor(const std::string& name);

  // Process `pid` (started here) has withdrawn its names: a new start of its block may follow.
  void leaving(pid_t pid);

  // Reads the declarations again if their files changed since the last read; logs why they
  // cannot be used if so. startFor does this itself.
  void refresh();

  // The pid of the running process of block `service`, or 0.
  pid_t runningPid(const std::string& service);

 private:
  struct Block {
    pid_t pid = 0;              // the process that holds new starts back, or 0
    bool starting = false;      // a start is under way outside the lock
    long long lastStartNs = 0;  // CLOCK_MONOTONIC
    bool toldTooSoon = false;   // the refusal of this second was logged
  };
  struct Shared {
    std::mutex mutex;
    std::condition_variable childEnded;
    size_t children = 0;                  // reaper threads still waiting
    std::map<std::string, Block> blocks;  // by block name
    Log log;
  };

  void refreshLocked();
  Outcome spawn(const StartDeclaration& block, const std::string& name);
  bool watch(pid_t pid, const std::string& service);
  void log(const std::string& line);  // with shared_->mutex held

  const std::string device_;
  const std::vector<std::string> directories_;
  std::shared_ptr<Shared> shared_;
  // Guarded by shared_->mutex: the declarations in use (none after a failed read) and the stamp
  // of the files they came from.
  StartDeclarations declarations_;
  DeclarationStamp stamp_;
  bool loaded_ = false;
};

}  // namespace binder_servicemanager
