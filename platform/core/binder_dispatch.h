// Serving a transaction on a local binder: system codes, the interface-token check and the
// class's onTransact, all on the calling thread.
#pragma once

#include <android/binder_ibinder.h>

#include "binder_object.h"

namespace binder_host {

// `in` is read from its start; `out` receives the reply. Returns the transaction's status.
binder_status_t dispatchLocal(LocalBinder* binder, transaction_code_t code, const AParcel* in,
                              AParcel* out);

}  // namespace binder_host
