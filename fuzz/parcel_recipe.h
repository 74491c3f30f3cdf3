// A parcel as a fuzzer input describes it: its data bytes and the transport objects (binders,
// descriptors) that stand at given offsets. A harness turns a recipe into a real parcel, with
// fresh objects from an ObjectSource, exactly as a transport builds a parcel it received; the
// corpus generator captures recipes from parcels written through the public API.
//
// Threads: recipes are plain values; buildParcel runs on the caller's thread.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "fuzz_input.h"

namespace fuzz {

// What a harness puts at an object offset.
enum class ObjectKind : uint8_t {
  kLocalBinder = 0,  // a local binder of the harness's own class
  kProxy = 1,        // a proxy whose transactions the harness scripts
  kFd = 2,           // an open descriptor
  kCallback = 3,     // a local IInfoCallback, where the harness has one
};
constexpr uint8_t kObjectKindCount = 4;
constexpr size_t kMaxRecipeObjects = 8;

struct RecipeObject {
  ObjectKind kind = ObjectKind::kLocalBinder;
  uint32_t offset = 0;  // in bytes; a multiple of 4
  // False: the builder writes the matching type word at the offset first, as a transport would.
  // True: the data keeps whatever the input says there.
  bool keepTypeWord = false;
};

struct ParcelRecipe {
  std::vector<uint8_t> data;
  std::vector<RecipeObject> objects;

  // Layout: u8 object count, then per object u8 kind (bit 7: keep the type word) and u16 offset
  // in 4-byte units, then the data as a u32-prefixed block.
  static ParcelRecipe read(ByteReader& in);
  void write(ByteWriter& out) const;

  // The recipe of `parcel` (its data and the offsets of its objects). `classify` names the kind
  // of each binder; descriptors are kFd.
  static ParcelRecipe capture(const AParcel* parcel,
                              const std::function<ObjectKind(AIBinder*)>& classify);
};

// Makes the objects a recipe asks for. Every result is owned by the caller: a binder with one
// strong reference (null if the kind is not available), a descriptor (-1 if none).
class ObjectSource {
 public:
  virtual ~ObjectSource() = default;
  virtual AIBinder* makeBinder(ObjectKind kind) = 0;
  virtual int makeFd() = 0;
};

// Fills `parcel` (emptied first) from `recipe`, the way a transport builds a received parcel.
// Objects the parcel refuses are released by it; an object of a kind the source cannot make is
// left out. Returns the status of setting the data.
binder_status_t buildParcel(const ParcelRecipe& recipe, ObjectSource& source, AParcel* parcel);

}  // namespace fuzz
