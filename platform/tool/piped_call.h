// A call that writes into a pipe the tool hands the service (dump, shell), read as it comes:
// the service may send without end, so what is read goes on in pieces and is bounded.
//
// Threads: call from the main thread. The service call runs on a thread of its own; when more
// than the limit arrives that thread is left behind in the call (a binder call cannot be
// abandoned half way), and the caller must end the process once it has reported.
#pragma once

#include <android/binder_status.h>

#include <cstddef>
#include <functional>

namespace binder_tool {

struct PipedCallResult {
  binder_status_t status = STATUS_OK;  // the call's, when it ended
  bool cut = false;                    // more than the limit came: the call still runs
  bool noPipe = false;                 // no pipe or thread could be made; nothing was called
};

// Runs `call(writeFd)` on its own thread and hands each piece the service writes to `onPiece`,
// until the call has ended and every copy of the write end is closed, or until more than
// `limit` bytes came (the pieces then stop at `limit` bytes, and `cut` is set).
PipedCallResult readWhileCalling(const std::function<binder_status_t(int writeFd)>& call,
                                 size_t limit,
                                 const std::function<void(const char* data, size_t size)>& onPiece);

}  // namespace binder_tool
