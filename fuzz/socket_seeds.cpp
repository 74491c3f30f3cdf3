// Seeds of the socket transport's targets: the frame reader and both sides of a session.
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "input_layouts.h"
#include "parcel_recipe.h"
#include "seed_writer.h"
#include "socket/frame.h"

namespace seeds {
namespace {

using fuzz::ByteWriter;
using fuzz::ParcelRecipe;

// --- frame_decoder -----------------------------------------------------------------------------

namespace st = binder_host::socket_transport;

// The header goes in as given and is not checked against `data` and `objects`, so the caller keeps
// dataSize and objectCount in step with them. Object entries follow the data with no padding
// between.
std::vector<uint8_t> frameBytes(const st::FrameHeader& header, const std::vector<uint8_t>& data,
                                const std::vector<st::WireObject>& objects) {
  std::vector<uint8_t> bytes(st::kFrameHeaderSize);
  st::encodeHeader(header, bytes.data());
  bytes.insert(bytes.end(), data.begin(), data.end());
  for (const st::WireObject& object : objects) {
    uint8_t entry[st::kWireObjectSize];
    st::encodeObject(object, entry);
    bytes.insert(bytes.end(), entry, entry + st::kWireObjectSize);
  }
  return bytes;
}

// Five of the arguments are plain 32-bit numbers that the compiler cannot tell apart, so call
// sites depend on their order: code, flags, data size, object count, descriptor count.
st::FrameHeader header(st::FrameType type, uint32_t code, uint32_t flags, uint32_t dataSize,
                       uint32_t objects, uint32_t fds, uint64_t target) {
  st::FrameHeader h;
  h.type = type;
  h.code = code;
  h.flags = flags;
  h.dataSize = dataSize;
  h.objectCount = objects;
  h.fdCount = fds;
  h.target = target;
  return h;
}

// One data piece of the frame_decoder input.
void piece(ByteWriter& out, const std::vector<uint8_t>& bytes, uint8_t fds, uint8_t event = 0) {
  out.u8(event);
  // Only the low 16 bits of the size are kept, so a piece must stay below 65536 bytes or the
  // length no longer matches the bytes written after it.
  out.u16(static_cast<uint16_t>(bytes.size()));
  out.u8(fds);
  out.bytes(bytes);
}

void frameSeeds() {
  using T = st::FrameType;
  // Room for the two objects declared next, whose first members are 0 and 24: two halves of 24
  // bytes make 48.
  std::vector<uint8_t> flat(48, 0);
  std::vector<st::WireObject> objects = {{0, st::ObjectKind::kSenderBinder, 5},
                                         {24, st::ObjectKind::kFd, 0}};
  // The counts agree with the content: 48 bytes of data, 2 objects, and 1 descriptor for the
  // single kFd entry. Changing `flat` or `objects` means changing these numbers too.
  std::vector<uint8_t> transaction =
      frameBytes(header(T::kTransaction, 3, 0x10000000, 48, 2, 1, 7), flat, objects);
  struct Seed {
    const char* name;
    bool exact;
    // Runs only in the loop at the end of this function, so a lambda may hold `transaction` by
    // reference.
    std::function<void(ByteWriter&)> pieces;
  };
  // Four entries share the `transaction` bytes and differ in delivery. The last two keep its
  // header, which announces 1 descriptor: one delivers 0 descriptors, the other delivers 1 but
  // with event 7.
  const std::vector<Seed> seeds = {
      {"hello", true,
       [](ByteWriter& out) {
         piece(out, frameBytes(header(T::kHello, 1, 4, 0, 0, 0, 0), {}, {}), 0);
       }},
      {"welcome_denied", true,
       [](ByteWriter& out) {
         // The status travels in the unsigned code field: STATUS_PERMISSION_DENIED is -1, so the
         // cast stores 0xFFFFFFFF.
         piece(out,
               frameBytes(header(T::kWelcome, static_cast<uint32_t>(STATUS_PERMISSION_DENIED), 0, 0,
                                 0, 0, 0),
                          {}, {}),
               0);
       }},
      {"transaction_with_objects", false,
       [&transaction](ByteWriter& out) { piece(out, transaction, 1); }},
      {"transaction_in_pieces", false,
       [&transaction](ByteWriter& out) {
         // The cut falls after byte 20. The frame's one descriptor comes with the first part, so
         // the second part brings 0.
         piece(out, std::vector<uint8_t>(transaction.begin(), transaction.begin() + 20), 1);
         // This event stands alone as one byte, with no size, descriptor count or bytes after it,
         // unlike what piece() writes.
         out.u8(4);  // EINTR
         piece(out, std::vector<uint8_t>(transaction.begin() + 20, transaction.end()), 0);
       }},
      {"reply", false,
       [](ByteWriter& out) {
         piece(out, frameBytes(header(T::kReply, 0, 0, 8, 0, 0, 0), std::vector<uint8_t>(8, 1), {}),
               0);
       }},
      {"control_sequence", true,
       [](ByteWriter& out) {
         piece(out, frameBytes(header(T::kRelease, 2, 1, 0, 0, 0, 9), {}, {}), 0);
         // The only frame of this sequence that announces a descriptor, and its piece delivers
         // exactly one.
         piece(out, frameBytes(header(T::kNewChannel, 0, 0, 0, 0, 1, 0), {}, {}), 1);
         piece(out, frameBytes(header(T::kChannelLimit, 0, 8, 0, 0, 0, 0), {}, {}), 0);
         piece(out,
               frameBytes(header(T::kTransaction, 1, FLAG_ONEWAY, 4, 0, 0, 3),
                          std::vector<uint8_t>(4, 0), {}),
               0);
       }},
      {"descriptors_missing", false,
       [&transaction](ByteWriter& out) { piece(out, transaction, 0); }},
      {"descriptors_truncated", false,
       [&transaction](ByteWriter& out) { piece(out, transaction, 1, 7); }},
  };
  for (const Seed& seed : seeds) {
    ByteWriter out;
    // The flag leads the input and is written once, before the pieces.
    out.u8(seed.exact ? 1 : 0);
    seed.pieces(out);
    writeSeed("frame_decoder", seed.name, out);
  }
}

// --- session -----------------------------------------------------------------------------------

// One kCall step of session_fuzzer: code pick, target pick, token, data, no objects, channel 0.
void sessionCall(ByteWriter& out, uint8_t codePick, uint8_t targetPick,
                 const std::function<void(AParcel*)>& fill) {
  out.u8(static_cast<uint8_t>(fuzz::SessionStep::kCall));
  out.u8(codePick);
  out.u8(targetPick);
  out.u8(1);  // the interface token first
  // Only the recipe's data is used and the object count below is fixed at 0, so `fill` should
  // write plain values, not binders or descriptors.
  std::vector<uint8_t> body = recipeOf(fill).data;
  out.u16(static_cast<uint16_t>(body.size()));
  out.bytes(body);
  out.u8(0);  // no objects
  out.u8(0);  // the first channel
}

void sessionSeeds() {
  using Step = fuzz::SessionStep;
  auto none = [](AParcel*) {};
  auto openAndGetRoot = [](ByteWriter& out) {
    // 2 << 2 is 8: the limit sits above the two low bits, which stay clear here. The seeds at the
    // end of this function set them one at a time, 1 for the version and 2 for the uid.
    out.u8(2 << 2);  // a channel limit of 2, right version, same uid
    out.u8(static_cast<uint8_t>(Step::kOpenChannel));
    // Spelled out rather than sent through sessionCall, which always asks for the interface token.
    out.u8(static_cast<uint8_t>(Step::kCall));
    out.u8(0);  // the root's code
    out.u8(0);  // the root
    out.u8(0);  // no token
    out.u16(0);
    out.u8(0);
    out.u8(0);
  };
  {
    ByteWriter out;
    openAndGetRoot(out);
    sessionCall(out, 1, 1, none);  // InitCameraHal on the service
    // Picks 1 to 6 follow the order of the ISecureCamera operations, so 5 is SendData: the value,
    // then the bytes. Target 1 is the service that openAndGetRoot fetched, which is why that must
    // come first.
    sessionCall(out, 5, 1, [](AParcel* p) {
      check(AParcel_writeInt32(p, 3), "value");
      writeBytes(p, {1, 2, 3});
    });
    // GetData sends just the length it asks for, 32, and no contents.
    sessionCall(out, 6, 1, [](AParcel* p) {
      check(AParcel_writeInt32(p, 3), "value");
      check(AParcel_writeInt32(p, 32), "size");
    });
    sessionCall(out, 9, 1, none);  // version
    out.u8(static_cast<uint8_t>(Step::kRelease));
    out.u8(1);
    out.u8(1);
    out.u8(0);
    writeSeed("session", "calls_then_release", out);
  }
  {
    ByteWriter out;
    openAndGetRoot(out);
    // One byte shorter than a kCall step: a single zero follows the empty body where sessionCall
    // writes two.
    out.u8(static_cast<uint8_t>(Step::kOneway));
    out.u8(4);  // EndCamera
    out.u8(1);
    out.u8(1);
    out.u16(0);
    out.u8(0);
    out.u8(static_cast<uint8_t>(Step::kChannelLimit));
    out.u8(8);
    out.u8(static_cast<uint8_t>(Step::kRelease));
    out.u8(1);
    out.u8(5);  // more than was received: the session must end, not underflow
    out.u8(0);
    writeSeed("session", "oneway_and_over_release", out);
  }
  {
    ByteWriter out;
    out.u8(0);
    out.u8(static_cast<uint8_t>(Step::kRawBytes));
    out.u8(0);
    out.block(std::vector<uint8_t>(40, 0xff));
    out.u8(2);
    writeSeed("session", "garbage_after_hello", out);
  }
  {
    ByteWriter out;
    out.u8(1);  // a hello of another protocol version
    writeSeed("session", "wrong_version", out);
    ByteWriter stranger;
    stranger.u8(2);  // a peer of another uid
    writeSeed("session", "stranger", stranger);
  }
}

// --- client_session ----------------------------------------------------------------------------

void clientSessionSeeds() {
  using Call = fuzz::CameraCall;
  auto call = [](ByteWriter& calls, Call c) { calls.u8(static_cast<uint8_t>(c)); };
  // An answer starts with its kind. Kind 1 is followed by a parcel recipe, here an empty one; the
  // second session below also uses 0, followed by a status, and 3, which has nothing after it.
  auto honest = [](ByteWriter& script) {
    script.u8(1);
    ParcelRecipe().write(script);
  };
  {
    // A whole session answered as a service would: root, descriptor query, then every call.
    ByteWriter calls, script;
    honest(script);  // the root
    honest(script);  // the descriptor query
    // `calls` and `script` advance together. The first two answers are spent before any call, so
    // this first call takes the third; adding a call without its answer shifts all later replies.
    call(calls, Call::kInitCameraHal);
    answer(script, okResult(0));
    call(calls, Call::kSendData);
    calls.i32(5);
    calls.u8(3);
    calls.bytes({1, 2, 3});
    answer(script, okResult(9));
    call(calls, Call::kGetData);
    calls.i32(1);
    calls.u16(4);
    answer(script, [](AParcel* p) {
      // Fills the same parcel with status and result first; the returned bytes must come after
      // them. The four bytes match the length of 4 asked for above.
      okResult(0)(p);
      writeBytes(p, {4, 3, 2, 1});
    });
    call(calls, Call::kStartCamera);
    calls.i32(1);
    calls.u8(0);
    calls.u8(0x80 | 2);
    answer(script, okResult(0));
    call(calls, Call::kInitCameraTa);
    calls.i32(1);
    calls.u8(0);
    calls.u8(1);
    answer(script, okResult(0));
    call(calls, Call::kVersion);
    answer(script, okResult(1));
    call(calls, Call::kEndCamera);
    // An error reply ends with the status: no result is written after it.
    answer(script, [](AParcel* p) {
      writeStatus(p, AStatus_fromServiceSpecificErrorWithMessage(2, "ended"));
    });
    ByteWriter out;
    out.u8(0);
    // The calls form one block ahead of the script, which fills the rest of the input with no
    // length of its own.
    out.block(calls.data());
    out.bytes(script.data());
    writeSeed("client_session", "camera_session", out);
  }
  {
    // Replies that carry objects: a descriptor and binders of both sides.
    std::shared_ptr<SeedCallback> callback = ndk::SharedRefBase::make<SeedCallback>();
    ByteWriter calls, script;
    honest(script);
    honest(script);
    call(calls, Call::kInitCameraTa);
    calls.i32(1);
    calls.u8(0);
    calls.u8(1);
    answer(script, [&callback](AParcel* p) {
      okResult(0)(p);
      int fd = devNull();
      check(AParcel_writeParcelFileDescriptor(p, fd), "fd");
      // Writing the descriptor does not hand it over: the parcel holds its own duplicate, so this
      // one has to be closed here.
      close(fd);
      check(AParcel_writeStrongBinder(p, callback->asBinder().get()), "binder");
    });
    call(calls, Call::kInitCameraHal);
    // Written by hand because a failed transaction has no reply parcel, only its status.
    script.u8(0);
    script.i32(STATUS_DEAD_OBJECT);
    call(calls, Call::kInitCameraHal);
    script.u8(3);  // hang up
    ByteWriter out;
    out.u8(0);
    out.block(calls.data());
    out.bytes(script.data());
    writeSeed("client_session", "objects_and_failures", out);
  }
  // The sessions above start with 0; values 1 to 3 select the other welcomes, and the input ends
  // there, with no calls or script. std::to_string sees the counter as an integer, so the names
  // end in digits.
  for (uint8_t welcome = 1; welcome < 4; ++welcome) {
    ByteWriter out;
    out.u8(welcome);
    writeSeed("client_session", "welcome_" + std::to_string(welcome), out);
  }
}

}  // namespace

// The one entry point with external linkage here. The three groups share no state, so their order
// does not matter.
void writeSocketSeeds() {
  frameSeeds();
  sessionSeeds();
  clientSessionSeeds();
}

}  // namespace seeds
