#include "parcel_recipe.h"

#include <cstring>

#include "seam/parcel_internal.h"

namespace fuzz {

ParcelRecipe ParcelRecipe::read(ByteReader& in) {
  ParcelRecipe recipe;
  // The remainder keeps the count within 0 to 8; a byte of 20 gives 2 objects.
  size_t count = in.u8() % (kMaxRecipeObjects + 1);
  for (size_t i = 0; i < count; ++i) {
    uint8_t kind = in.u8();
    RecipeObject object;
    // For a kind byte of 0x86, the low bits give 6 % 4 = 2, a descriptor, and the top bit keeps
    // the type word.
    object.kind = static_cast<ObjectKind>((kind & 0x7f) % kObjectKindCount);
    object.keepTypeWord = (kind & 0x80) != 0;
    // Offsets reach 262140 and may lie beyond the data.
    object.offset = static_cast<uint32_t>(in.u16()) * 4;
    recipe.objects.push_back(object);
  }
  recipe.data = in.block();
  return recipe;
}

void ParcelRecipe::write(ByteWriter& out) const {
  out.u8(static_cast<uint8_t>(objects.size()));
  for (const RecipeObject& object : objects) {
    out.u8(
        static_cast<uint8_t>(static_cast<uint8_t>(object.kind) | (object.keepTypeWord ? 0x80 : 0)));
    // Offsets that are not multiples of 4 or exceed 262140 would not read back the same.
    out.u16(static_cast<uint16_t>(object.offset / 4));
  }
  out.block(data);
}

ParcelRecipe ParcelRecipe::capture(const AParcel* parcel,
                                   const std::function<ObjectKind(AIBinder*)>& classify) {
  ParcelRecipe recipe;
  recipe.data = binder_host::parcelData(parcel);
  for (const binder_host::ParcelObject& object : binder_host::parcelObjects(parcel)) {
    RecipeObject entry;
    // keepTypeWord stays false, so a rebuild writes the type words again.
    entry.offset = static_cast<uint32_t>(object.offset);
    entry.kind = object.kind == binder_host::ParcelObject::Kind::kFd ? ObjectKind::kFd
                                                                     : classify(object.binder);
    recipe.objects.push_back(entry);
  }
  return recipe;
}

namespace {

uint32_t typeWord(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kFd:
      return binder_host::kTypeFd;
    case ObjectKind::kProxy:
      return binder_host::kTypeHandle;
    case ObjectKind::kLocalBinder:
    case ObjectKind::kCallback:
      break;
  }
  return binder_host::kTypeBinder;
}

}  // namespace

binder_status_t buildParcel(const ParcelRecipe& recipe, ObjectSource& source, AParcel* parcel) {
  std::vector<uint8_t> data = recipe.data;
  for (const RecipeObject& object : recipe.objects) {
    if (object.keepTypeWord) continue;
    // With 10 data bytes, offset 8 would need 12, so no word is written. The object is still
    // offered to the parcel below.
    if (object.offset + sizeof(uint32_t) > data.size()) continue;
    uint32_t type = typeWord(object.kind);
    std::memcpy(data.data() + object.offset, &type, sizeof type);
  }
  binder_status_t status = binder_host::parcelSetData(parcel, data.data(), data.size());
  if (status != STATUS_OK) return status;
  for (const RecipeObject& object : recipe.objects) {
    binder_host::ParcelObject entry;
    entry.offset = object.offset;
    if (object.kind == ObjectKind::kFd) {
      entry.kind = binder_host::ParcelObject::Kind::kFd;
      entry.fd = source.makeFd();
      if (entry.fd < 0) continue;
    } else {
      entry.kind = binder_host::ParcelObject::Kind::kBinder;
      entry.binder = source.makeBinder(object.kind);
      if (entry.binder == nullptr) continue;
    }
    // The parcel owns the object from here on, whether it accepts it or not.
    (void)binder_host::parcelAdoptObject(parcel, entry);
  }
  return STATUS_OK;
}

}  // namespace fuzz
