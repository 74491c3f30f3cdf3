// Groups of client processes of one service, for the capacity benchmark: forked from the
// benchmark before it uses binder itself, each child looks the service up (one session) and then
// idles, calls it without pause, or, for one of them, times calls when asked.
//
// Ownership: a ClientCrowd owns its children; end() (or the destructor) closes their control
// pipe, which ends them, and reaps them. Threads: the thread that made it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

class ClientCrowd {
 public:
  enum class Mode {
    kIdle,     // holds its session and does nothing
    kCalling,  // pings the service without pause
    kTiming,   // on each request, times `calls` pings and answers "p50_us p99_us"
  };

  // Starts `count` children of `mode` for the service `instance`; returns once each has looked
  // it up (or failed to). `calls` is for kTiming.
  ClientCrowd(const std::string& instance, int count, Mode mode, int calls = 0);
  ~ClientCrowd();
  ClientCrowd(const ClientCrowd&) = delete;
  ClientCrowd& operator=(const ClientCrowd&) = delete;

  // Children whose lookup found the service.
  int connected() const { return connected_; }
  // kTiming, first child: times its calls now; false if it did not answer.
  bool time(double* p50Us, double* p99Us);
  void end();

 private:
  std::vector<pid_t> children_;
  int control_ = -1;   // write end: closed to end the children
  int requests_ = -1;  // kTiming: requests to the first child
  int answers_ = -1;   // kTiming: its answers
  int connected_ = 0;
};

}  // namespace bench
