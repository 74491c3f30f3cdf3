// A parcel's view of a place in the receive region.
#include "socket/region_view.h"

#include <new>

namespace binder_host {
namespace socket_transport {
namespace {

// Ties a parcel's data to the place where it lies. makeRegionView() checks the range first, and
// the view then holds the region strongly, so the bytes stay mapped, but the receiver of returns
// only weakly, so a parcel left over cannot keep it alive.
class RegionView final : public ParcelDataView {
 public:
  RegionView(std::shared_ptr<ReceiveRegion> region, const uint8_t* at, uint32_t offset,
             size_t length, std::weak_ptr<RegionReturns> returns)
      : region_(std::move(region)), offset_(offset), returns_(std::move(returns)) {
    bytes = at;
    size = length;
  }
  ~RegionView() override {
    // Runs before the members are destroyed, so the region is still mapped while the place is
    // handed back.
    if (std::shared_ptr<RegionReturns> returns = returns_.lock()) returns->returnRegion(offset_);
  }

 private:
  const std::shared_ptr<ReceiveRegion> region_;
  const uint32_t offset_;
  const std::weak_ptr<RegionReturns> returns_;
};

}  // namespace

std::unique_ptr<ParcelDataView> makeRegionView(std::shared_ptr<ReceiveRegion> region,
                                               uint32_t offset, size_t size,
                                               std::weak_ptr<RegionReturns> returns,
                                               bool* outOfMemory) {
  *outOfMemory = false;
  // Looked up before region is moved from. On either null result no view exists, so nothing here
  // calls returnRegion().
  const uint8_t* at = region->at(offset, size);
  if (at == nullptr) return nullptr;
  std::unique_ptr<ParcelDataView> view(
      new (std::nothrow) RegionView(std::move(region), at, offset, size, std::move(returns)));
  *outOfMemory = view == nullptr;
  return view;
}

}  // namespace socket_transport
}  // namespace binder_host
