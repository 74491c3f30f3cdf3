// How many bytes of parcel data each measured call carries, request and reply, found by writing
// the same elements the package's proxies and dispatchers write into real parcels. The raw
// baselines exchange exactly these counts, so a ratio compares our whole path (framing, parcels,
// dispatch, the package) with moving the same bytes between two processes.
//
// Threads: any thread, once the platform is loaded.
#pragma once

#include <cstddef>

#include "raw_peer.h"

namespace bench {

RawShape initCameraHalShape();
RawShape sendDataShape(size_t bytes);
RawShape getDataShape(size_t bytes);
RawShape startCameraOneDescriptorShape();
RawShape callbackShape(size_t bytes);

}  // namespace bench
