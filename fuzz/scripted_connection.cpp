/*
 * Plays the remote end of a binder connection, turning script bytes into transaction results.
 * transact counts a call, lets answer decide it and records the status that comes back. answer
 * takes a choice byte and then either fails, goes dead for good, or reads a recipe that
 * buildParcel turns into the reply. Calls share one reader, so the bytes one call consumes decide
 * where the next begins.
 */
#include "scripted_connection.h"

#include <android/binder_parcel.h>

namespace fuzz {

namespace {

constexpr transaction_code_t kInterfaceTransaction = 0x5f4e5446;  // '_NTF'

enum class Answer : uint8_t { kFail = 0, kHonest = 1, kRecipe = 2, kDie = 3 };

binder_status_t failureStatus(ByteReader& script) {
  static const binder_status_t kFailures[] = {
      STATUS_DEAD_OBJECT,       STATUS_FAILED_TRANSACTION, STATUS_UNKNOWN_TRANSACTION,
      STATUS_BAD_TYPE,          STATUS_NO_MEMORY,          STATUS_BAD_VALUE,
      STATUS_PERMISSION_DENIED, STATUS_UNEXPECTED_NULL,    STATUS_NOT_ENOUGH_DATA,
  };
  // Picks 0 to 8 select from the table, so 4 gives STATUS_NO_MEMORY; 9 and above take the status
  // from the next i32 in the script.
  uint8_t pick = script.u8();
  constexpr size_t kCount = sizeof kFailures / sizeof kFailures[0];
  if (pick < kCount) return kFailures[pick];
  binder_status_t raw = script.i32();
  // A peer can only fail a call; an "OK" without a reply is still a failure here.
  return raw == STATUS_OK ? STATUS_UNKNOWN_ERROR : raw;
}

}  // namespace

AIBinder* ScriptedConnection::makeProxy(binder_host::ObjectId id) {
  // shared_from_this requires that a shared_ptr already owns this connection. Only non-null
  // proxies are counted, which keeps made_ comparable with released_.
  AIBinder* proxy = binder_host::newProxy(shared_from_this(), id);
  if (proxy != nullptr) made_.fetch_add(1);
  return proxy;
}

binder_status_t ScriptedConnection::transact(binder_host::ObjectId /*target*/,
                                             transaction_code_t code, const AParcel& /*in*/,
                                             AParcel* reply, binder_flags_t flags) {
  transactions_.fetch_add(1);
  binder_status_t result = answer(code, reply, flags);
  last_result_.store(result);
  return result;
}

binder_status_t ScriptedConnection::answer(transaction_code_t code, AParcel* reply,
                                           binder_flags_t flags) {
  // Checked before the script is touched, so calls to a dead peer consume no input.
  if (!alive_.load()) return STATUS_DEAD_OBJECT;
  bool exhausted = script_ == nullptr || script_->empty();
  // The remainder makes every byte a valid choice: 6 becomes 2, kRecipe.
  Answer choice = exhausted ? (code == kInterfaceTransaction ? Answer::kHonest : Answer::kFail)
                            : static_cast<Answer>(script_->u8() % 4);
  switch (choice) {
    case Answer::kFail:
      // Unlike kDie, this leaves alive_ set, so isAlive still reports true.
      if (exhausted) return STATUS_DEAD_OBJECT;
      return failureStatus(*script_);
    case Answer::kDie:
      alive_.store(false);
      return STATUS_DEAD_OBJECT;
    case Answer::kHonest:
    case Answer::kRecipe:
      break;
  }
  // An honest answer carries a recipe too (used for every code but the interface query), so
  // that a recorded script keeps its shape whether or not the platform asks for the descriptor.
  ParcelRecipe recipe;
  // Read before the one-way returns below, so a one-way call uses up the same script bytes as a
  // two-way one.
  if (!exhausted) recipe = ParcelRecipe::read(*script_);
  if (choice == Answer::kHonest && code == kInterfaceTransaction) {
    if ((flags & FLAG_ONEWAY) != 0) return STATUS_OK;
    return AParcel_writeString(reply, descriptor_.c_str(),
                               static_cast<int32_t>(descriptor_.size()));
  }
  if ((flags & FLAG_ONEWAY) != 0) return STATUS_OK;
  // With no object source the recipe keeps its data but loses its objects; the stub below stands
  // in for the source buildParcel takes by reference.
  if (objects_ == nullptr) recipe.objects.clear();
  struct NoObjects : ObjectSource {
    AIBinder* makeBinder(ObjectKind) override { return nullptr; }
    int makeFd() override { return -1; }
  } none;
  return buildParcel(recipe, objects_ != nullptr ? *objects_ : none, reply);
}

void ScriptedConnection::proxyReleased(binder_host::ObjectId /*target*/,
                                       const AIBinder* /*proxy*/) {
  released_.fetch_add(1);
}

}  // namespace fuzz
