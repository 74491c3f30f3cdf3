// A received parcel's data read where the peer wrote it: a place in this side's receive region.
//
// The view keeps the region mapped while the parcel lives, and when the parcel lets it go it
// hands the place back to the peer that wrote it (a kRegionReturn frame), so the peer can use it
// again. A view that outlives its session just unmaps with the region's last user.
//
// Threads: a view belongs to its parcel; it may be destroyed on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "seam/parcel_internal.h"
#include "socket/receive_region.h"

namespace binder_host {
namespace socket_transport {

// Who learns that a place is no longer read.
class RegionReturns {
 public:
  virtual ~RegionReturns() = default;
  // The data the peer wrote at `offset` of this side's region is no longer read.
  virtual void returnRegion(uint32_t offset) = 0;
};

// A view of the `size` bytes at `offset` of `region`, or null unless they lie inside it (or
// when out of memory; *outOfMemory tells which). The view hands the place back to `returns`
// (if it still exists) when destroyed.
std::unique_ptr<ParcelDataView> makeRegionView(std::shared_ptr<ReceiveRegion> region,
                                               uint32_t offset, size_t size,
                                               std::weak_ptr<RegionReturns> returns,
                                               bool* outOfMemory);

}  // namespace socket_transport
}  // namespace binder_host
