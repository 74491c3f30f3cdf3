// How the benchmark asks the bench service to serve a baseline: every baseline's serving end (the
// raw exchange, the one-copy limit, the Cap'n Proto and sd-bus peers) runs in the bench service,
// on a thread the service starts for it, as our transport serves each channel.
//
// The benchmark keeps one end of a SOCK_SEQPACKET pair, the service the other (handed over at
// exec). `openBaseline` makes a socketpair, sends one end with a BaselineRequest (and the shared
// memory of the one-copy form) over that pair and returns the other end; the service's host
// thread (`runBaselineHost`) starts a thread that serves the end it received until the benchmark
// closes its own.
//
// Threads: `openBaseline` may be called from several benchmark threads at once;
// `setBaselineControl` once, before.
#pragma once

#include <cstdint>

namespace bench {

enum class BaselineKind : uint32_t {
  kRaw = 1,    // serveRaw (raw_peer.h)
  kCapnp = 2,  // serveCapnp (capnp_peer.h)
  kSdBus = 3,  // serveSdBus (sdbus_peer.h)
};

struct BaselineRequest {
  BaselineKind kind = BaselineKind::kRaw;
  uint32_t pass_descriptor = 0;
  uint64_t request_bytes = 0;
  uint64_t reply_bytes = 0;
  uint64_t shared_bytes = 0;
  int32_t server_cpu = -1;       // the serving thread pins itself to this CPU (-1: it does not)
  uint32_t contract_passes = 0;  // RawShape::contract_passes
};

// The benchmark's end of the pair to the service (-1: no service).
void setBaselineControl(int control);

// Our end of a new connection to a baseline server in the service, or -1. `shared_memory` (or -1)
// goes to the server with the request; the caller keeps its own descriptor.
int openBaseline(const BaselineRequest& request, int shared_memory);

// In the service: serves every request that arrives on `control` until it closes.
void runBaselineHost(int control);

}  // namespace bench
