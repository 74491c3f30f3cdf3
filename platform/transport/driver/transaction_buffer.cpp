#include "transaction_buffer.h"

#include <cstring>

namespace binder_host::driver {
namespace {

// True if [address, address + size) lies inside the region.
bool inside(const MappedRegion& region, uint64_t address, uint64_t size) {
  if (address < region.base) return false;
  uint64_t start = address - region.base;
  return start <= region.size && size <= region.size - start;
}

uint64_t offsetAt(const ReceivedBuffer& buffer, size_t index) {
  uint64_t value = 0;
  std::memcpy(&value, buffer.offsets + index * sizeof(uint64_t), sizeof(value));
  return value;
}

bool knownType(uint32_t type) {
  return type == kTypeBinder || type == kTypeHandle || type == kTypeFd;
}

// The flat object at `offset`, if a whole one fits there.
bool flatAt(const ReceivedBuffer& buffer, uint64_t offset, FlatObject* out) {
  if (offset % 4 != 0 || offset > buffer.dataSize ||
      buffer.dataSize - offset < sizeof(FlatObject)) {
    return false;
  }
  std::memcpy(out, buffer.data + offset, sizeof(FlatObject));
  return true;
}

}  // namespace

binder_status_t locateReceived(const TransactionData& tr, const MappedRegion& region,
                               ReceivedBuffer* out) {
  *out = ReceivedBuffer{};
  if (tr.offsetsSize % sizeof(uint64_t) != 0) return STATUS_BAD_VALUE;
  if (tr.dataSize > 0 && !inside(region, tr.dataBuffer, tr.dataSize)) return STATUS_BAD_VALUE;
  if (tr.offsetsSize > 0 && !inside(region, tr.offsetsBuffer, tr.offsetsSize)) {
    return STATUS_BAD_VALUE;
  }
  out->data = tr.dataSize > 0 ? reinterpret_cast<const uint8_t*>(tr.dataBuffer) : nullptr;
  out->dataSize = static_cast<size_t>(tr.dataSize);
  out->offsets = tr.offsetsSize > 0 ? reinterpret_cast<const uint8_t*>(tr.offsetsBuffer) : nullptr;
  out->offsetCount = static_cast<size_t>(tr.offsetsSize / sizeof(uint64_t));
  return STATUS_OK;
}

bool receivedLabel(uint64_t secctx, const MappedRegion& region, std::string* label) {
  label->clear();
  if (secctx == 0 || !inside(region, secctx, 1)) return false;
  const size_t room = static_cast<size_t>(region.base + region.size - secctx);
  const char* start = reinterpret_cast<const char*>(secctx);
  const size_t limit = room < kMaxLabel + 1 ? room : kMaxLabel + 1;
  const void* end = std::memchr(start, '\0', limit);
  if (end == nullptr) return false;
  label->assign(start, static_cast<const char*>(end));
  return !label->empty();
}

binder_status_t decodeObjects(const ReceivedBuffer& buffer, std::vector<ReceivedObject>* out) {
  out->clear();
  // Objects do not overlap, so a genuine buffer holds at most dataSize / 24 of them.
  if (buffer.offsetCount > buffer.dataSize / sizeof(FlatObject)) return STATUS_BAD_VALUE;
  out->reserve(buffer.offsetCount);
  uint64_t nextFree = 0;
  for (size_t i = 0; i < buffer.offsetCount; ++i) {
    uint64_t offset = offsetAt(buffer, i);
    ReceivedObject object;
    if (offset < nextFree || !flatAt(buffer, offset, &object.flat)) return STATUS_BAD_VALUE;
    if (!knownType(object.flat.type)) return STATUS_BAD_VALUE;
    object.offset = static_cast<size_t>(offset);
    nextFree = offset + sizeof(FlatObject);
    out->push_back(object);
  }
  return STATUS_OK;
}

std::vector<int> descriptorsIn(const ReceivedBuffer& buffer) {
  std::vector<int> fds;
  uint64_t nextFree = 0;
  for (size_t i = 0; i < buffer.offsetCount; ++i) {
    uint64_t offset = offsetAt(buffer, i);
    FlatObject flat;
    if (offset < nextFree || !flatAt(buffer, offset, &flat)) continue;
    nextFree = offset + sizeof(FlatObject);
    auto fd = static_cast<int32_t>(static_cast<uint32_t>(flat.value));
    if (flat.type == kTypeFd && fd >= 0) fds.push_back(fd);
  }
  return fds;
}

binder_status_t buildOutgoing(const std::vector<uint8_t>& data,
                              const std::vector<OutgoingObject>& objects, size_t limit,
                              std::vector<uint8_t>* dataOut, std::vector<uint64_t>* offsetsOut) {
  if (data.size() > limit) return STATUS_FAILED_TRANSACTION;
  *dataOut = data;
  offsetsOut->clear();
  offsetsOut->reserve(objects.size());
  size_t nextFree = 0;
  for (const OutgoingObject& object : objects) {
    if (object.offset % 4 != 0 || object.offset < nextFree || object.offset > data.size() ||
        data.size() - object.offset < sizeof(FlatObject)) {
      return STATUS_BAD_VALUE;
    }
    std::memcpy(dataOut->data() + object.offset, &object.flat, sizeof(FlatObject));
    offsetsOut->push_back(object.offset);
    nextFree = object.offset + sizeof(FlatObject);
  }
  return STATUS_OK;
}

}  // namespace binder_host::driver
