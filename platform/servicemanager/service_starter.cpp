// Forking, executing and reaping the processes of declared services.
#include "service_starter.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace binder_servicemanager {
namespace {

constexpr const char* kPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr long long kStartIntervalNs = 1000000000LL;

// A monotonic clock, so that setting the wall clock neither shortens nor stretches the start
// interval. 5 s and 20 ns give 5000000020.
long long monotonicNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// What the child could not do before exec, sent through the pipe.
enum Stage : int { kSession, kStdin, kSetGroups, kSetGid, kSetUid, kExec };
struct ChildFailure {
  int stage;
  int error;
};

// Everything the child needs, made before fork: between fork and exec only async-signal-safe
// calls run.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  int devNull;
  int report;  // the write end of the close-on-exec pipe
  int maxDescriptor;
  bool setIds;
  bool setUser;
  uid_t uid;
  gid_t gid;
  const gid_t* groups;
  size_t groupCount;
};

// errno is stored before write() can change it. _exit rather than exit keeps the child from
// running the parent's exit handlers and flushing its copied stdio buffers.
[[noreturn]] void failChild(const ChildPlan& plan, Stage stage) {
  ChildFailure failure{stage, errno};
  ssize_t ignored = write(plan.report, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

// Both ends are included, and an empty range such as 3 to 2 (report pipe at 3) is skipped. The
// loop is the fallback when close_range fails, bounded by maxDescriptor because last may be
// INT_MAX.
void closeFrom(int first, int last, int maxDescriptor) {
  if (first > last) return;
  if (close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
  int end = last < maxDescriptor ? last : maxDescriptor;
  for (int fd = first; fd <= end; ++fd) close(fd);
}

// Runs in the child and leaves through execve or failChild, never by returning into spawn. A
// failed step sends a ChildFailure; a successful exec closes the pipe instead, so the parent reads
// nothing.
[[noreturn]] void runChild(const ChildPlan& plan) {
  struct sigaction original;
  std::memset(&original, 0, sizeof original);
  original.sa_handler = SIG_DFL;
  sigemptyset(&original.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &original, nullptr);  // fails for KILL, STOP
  if (setsid() < 0) failChild(plan, kSession);
  // dup2 onto the same descriptor does nothing and would leave close-on-exec set, so when
  // /dev/null was opened as 0 the flag is cleared instead; otherwise the service would start
  // without stdin.
  if (plan.devNull == 0 ? fcntl(0, F_SETFD, 0) < 0 : dup2(plan.devNull, 0) < 0) {
    failChild(plan, kStdin);
  }
  if (plan.setIds) {
    // Groups and gid go first, because after setuid to an ordinary user the process may no longer
    // change them.
    if (setgroups(plan.groupCount, plan.groups) < 0) failChild(plan, kSetGroups);
    if (setgid(plan.gid) < 0) failChild(plan, kSetGid);
    if (plan.setUser && setuid(plan.uid) < 0) failChild(plan, kSetUid);
  }
  // Every descriptor from 3 on but the report pipe, which closes itself at exec.
  closeFrom(3, plan.report - 1, plan.maxDescriptor);
  closeFrom(plan.report + 1, INT_MAX, plan.maxDescriptor);
  sigset_t none;
  sigemptyset(&none);
  // Unblocked only now that the dispositions are reset. The mask set in spawn would survive exec
  // and keep signals from reaching the service.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(plan.path, plan.argv, plan.envp);
  failChild(plan, kExec);
}

std::string describeFailure(const ChildFailure& failure, const StartDeclaration& block) {
  std::string cause = std::strerror(failure.error);
  switch (failure.stage) {
    case kSession:
      return "setsid: " + cause;
    case kStdin:
      return "stdin from /dev/null: " + cause;
    case kSetGroups:
      return "setgroups: " + cause;
    case kSetGid:
      return "setgid " + std::to_string(block.gid) + ": " + cause;
    case kSetUid:
      return "setuid " + std::to_string(block.uid) + ": " + cause;
    default:
      return block.argv[0] + ": " + cause;
  }
}

std::string describeEnd(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = sigabbrev_np(sig);
    return "was killed by signal " + std::to_string(sig) +
           (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
  }
  return "ended with wait status " + std::to_string(status);
}

void logToStderr(const std::string& line) {
  std::fprintf(stderr, "binder-servicemanager: %s\n", line.c_str());
}

}  // namespace

ServiceStarter::ServiceStarter(std::string device, std::vector<std::string> directories, Log log)
    : device_(std::move(device)),
      directories_(std::move(directories)),
      shared_(std::make_shared<Shared>()) {
  shared_->log = log ? std::move(log) : Log(logToStderr);
}

// Blocks until every reaper thread has counted its child out, so for as long as a started service
// keeps running.
ServiceStarter::~ServiceStarter() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->childEnded.wait(lock, [this] { return shared_->children == 0; });
}

// The callers hold shared_->mutex, so a log function that calls back into refresh or startFor
// would deadlock.
void ServiceStarter::log(const std::string& line) {
  shared_->log(line);
}

void ServiceStarter::refresh() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  refreshLocked();
}

void ServiceStarter::refreshLocked() {
  // Taken before the load, so a change made during it is compared against the older stamp at the
  // next call.
  DeclarationStamp now = stampOf(directories_);
  if (loaded_ && now == stamp_) return;
  stamp_ = std::move(now);
  loaded_ = true;
  StartDeclarations fresh;
  std::string error;
  if (!fresh.load(directories_, &error)) {
    log("the start declarations cannot be used, no service is started: " + error);
    // Earlier declarations are dropped, not kept. As the stamp is already stored, the failed load
    // is neither repeated nor logged again until the stamp changes.
    declarations_ = StartDeclarations();
    return;
  }
  size_t names = 0;
  for (const StartDeclaration& block : fresh.all()) names += block.names.size();
  std::string folders;
  for (const std::string& directory : directories_) {
    folders += (folders.empty() ? "" : ", ") + directory;
  }
  log("start declarations: " + std::to_string(fresh.all().size()) + " services for " +
      std::to_string(names) + " names, from " + folders);
  declarations_ = std::move(fresh);
}

// Also 0 while a start is under way and after leaving(), when a process may still exist. Uses find
// so that asking adds no entry.
pid_t ServiceStarter::runningPid(const std::string& service) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  auto found = shared_->blocks.find(service);
  return found == shared_->blocks.end() ? 0 : found->second.pid;
}

ServiceStarter::Outcome ServiceStarter::startFor(const std::string& name) {
  StartDeclaration block;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    refreshLocked();
    const StartDeclaration* declared = declarations_.declarationFor(name);
    if (declared == nullptr) return Outcome::kNotDeclared;
    // Keyed by service, not by the name asked for, so two names of one service share one process
    // and one start interval.
    Block& state = shared_->blocks[declared->service];
    if (state.pid != 0 || state.starting) return Outcome::kRunning;
    long long now = monotonicNs();
    // After a start at 10.0 s, a call at 10.4 s is too soon and is logged once; one at 11.0 s goes
    // through, since exactly a second is not less than the interval. Zero means no start yet.
    if (state.lastStartNs != 0 && now - state.lastStartNs < kStartIntervalNs) {
      if (!state.toldTooSoon) {
        log("not starting " + declared->service + " for " + name +
            ": its last start was less than a second ago");
        state.toldTooSoon = true;
      }
      return Outcome::kTooSoon;
    }
    // A refusal counts as a start, so that it is logged at most once a second too.
    state.lastStartNs = now;
    state.toldTooSoon = false;
    uid_t self = geteuid();
    if (self != 0 && ((declared->switchesUser && declared->uid != self) || declared->setsGroups)) {
      log("cannot start " + declared->service + " (" + declared->origin + "): it names " +
          (declared->setsGroups ? "groups" : "user " + std::to_string(declared->uid)) +
          ", and only root may switch to those; this service manager runs as uid " +
          std::to_string(self));
      return Outcome::kRefused;
    }
    // Reserves the service while the lock is released for spawn, so concurrent calls get kRunning
    // instead of forking a second process. spawn must clear it on success and failure alike.
    state.starting = true;
    // Copied, because declared points into declarations_, which another thread's refresh may
    // replace once the lock is gone.
    block = *declared;
  }
  return spawn(block, name);
}

ServiceStarter::Outcome ServiceStarter::spawn(const StartDeclaration& block,
                                              const std::string& name) {
  // Everything the child uses is made here, before fork.
  std::vector<std::string> environment = {kPath, "BINDER_DEVICE=" + device_};
  for (const auto& [variable, value] : block.environment) {
    std::string entry = variable + "=" + value;
    if (variable == "PATH") {
      environment[0] = entry;
    } else {
      environment.push_back(entry);
    }
  }
  std::vector<char*> argv;
  for (const std::string& arg : block.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Pointers are taken only after the last push_back: growing the vector moves the strings and
  // could leave earlier pointers dangling.
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  const std::string what = "cannot start " + block.service + " (" + block.origin + "): ";
  // Clears starting, or later calls would keep getting kRunning. It locks the mutex, so it must
  // not be called with the mutex held.
  auto failed = [&](const std::string& cause) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->blocks[block.service].starting = false;
    log(what + cause);
    return Outcome::kFailed;
  };
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull < 0) return failed(std::string("/dev/null: ") + std::strerror(errno));
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    int error = errno;
    close(devNull);
    return failed(std::string("pipe: ") + std::strerror(error));
  }
  long maxDescriptor = sysconf(_SC_OPEN_MAX);
  ChildPlan plan{};
  plan.path = block.argv[0].c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.devNull = devNull;
  plan.report = report[1];
  plan.maxDescriptor =
      maxDescriptor > 0 && maxDescriptor < INT_MAX ? static_cast<int>(maxDescriptor) : 65536;
  plan.setIds = geteuid() == 0 && (block.switchesUser || block.setsGroups);
  plan.setUser = block.switchesUser;
  plan.uid = block.uid;
  plan.gid = block.gid;
  plan.groups = block.supplementaryGroups.data();
  plan.groupCount = block.supplementaryGroups.size();

  // Signals stay blocked across fork, so that no handler of this process runs in the child
  // before it has put every disposition back to the default.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = fork();
  if (pid == 0) runChild(plan);
  int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // The read below ends at end of file, which needs every write end closed. With this copy open,
  // the parent would wait forever after a successful exec.
  close(report[1]);
  close(devNull);
  if (pid < 0) {
    close(report[0]);
    return failed(std::string("fork: ") + std::strerror(forkError));
  }
  ChildFailure failure{};
  size_t got = 0;
  while (got < sizeof failure) {
    ssize_t n = read(report[0], reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(report[0]);

  // Held through watch(), so the reaper cannot log the end or clear the pid before the start is
  // logged and the pid stored.
  std::lock_guard<std::mutex> lock(shared_->mutex);
  Block& state = shared_->blocks[block.service];
  state.starting = false;
  state.pid = pid;  // until it is reaped, even when exec failed
  if (got == sizeof failure) {
    log(what + describeFailure(failure, block));
  } else {
    log("started " + block.service + " (pid " + std::to_string(pid) + ") for " + name);
  }
  if (!watch(pid, block.service)) {
    // Nobody could reap it later: it must not run unwatched.
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    state.pid = 0;
    log(what + "no thread to wait for it; killed pid " + std::to_string(pid));
    return Outcome::kFailed;
  }
  return got == sizeof failure ? Outcome::kFailed : Outcome::kStarted;
}

namespace {

// A reaper thread's work; it holds the starter's shared state until it is done.
using Watch = std::function<void()>;

void* runWatch(void* arg) {
  auto* watch = static_cast<Watch*>(arg);
  (*watch)();
  // Drops the captured shared state after the task has unlocked its mutex; the starter itself may
  // be gone by then.
  delete watch;
  return nullptr;
}

}  // namespace

// Called with shared_->mutex held, which guards the children count. On false no thread exists and
// the caller must reap the process itself.
bool ServiceStarter::watch(pid_t pid, const std::string& service) {
  std::shared_ptr<Shared> shared = shared_;
  auto* task = new Watch([shared, pid, service] {
    int status = 0;
    pid_t waited;
    do {
      waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    int error = errno;
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->log(service + " (pid " + std::to_string(pid) + ") " +
                (waited == pid ? describeEnd(status)
                               : std::string("cannot be waited for: ") + std::strerror(error)));
    auto found = shared->blocks.find(service);
    // leaving() may have cleared the pid and a newer process may hold the slot by now, so only
    // this child's own pid is cleared.
    if (found != shared->blocks.end() && found->second.pid == pid) {
      found->second.pid = 0;
    }
    --shared->children;
    shared->childEnded.notify_all();
  });
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // The thread is detached and cannot be joined, so this count is what the destructor waits on; it
  // is taken back if no thread starts.
  ++shared_->children;
  int error = pthread_create(&thread, &attributes, runWatch, task);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    --shared_->children;
    delete task;
    return false;
  }
  return true;
}

// Frees the slot of a process that is still ending, while its reaper goes on waiting and it still
// counts in children. The one-second interval still applies to the next start. Pid 0 is left out
// because it marks an idle slot.
void ServiceStarter::leaving(pid_t pid) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  for (auto& [service, state] : shared_->blocks) {
    if (state.pid == pid && pid != 0) state.pid = 0;
  }
}

}  // namespace binder_servicemanager
