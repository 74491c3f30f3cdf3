// The dispatchers, driven by hand-built requests on the binders of local implementations.
#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/BnSecureCamera.h>
#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "package_test_support.h"
#include "recording_impls.h"

namespace package_test {
namespace {

using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;

// Both codes lie at the very top of the binder user range, whose last code is 0xFFFFFF. The lists
// of unknown codes below must therefore leave them out: 0xFFFFFD is the highest value below them
// that is expected to be refused.
constexpr transaction_code_t kVersion = 0xFFFFFF;
constexpr transaction_code_t kHash = 0xFFFFFE;

// GoogleTest builds a new fixture object for each test, so the recorded calls and the configured
// answer, fill and result start fresh each time. Member order matters here: binder is initialised
// from camera, so camera has to be declared first. The object comes from SharedRefBase::make
// because asBinder needs an instance that is already owned by a shared_ptr.
class CameraDispatch : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingCamera> camera = ndk::SharedRefBase::make<RecordingCamera>();
  ndk::SpAIBinder binder = camera->asBinder();
};

class CallbackDispatch : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingCallback> callback = ndk::SharedRefBase::make<RecordingCallback>();
  ndk::SpAIBinder binder = callback->asBinder();
};

TEST_F(CameraDispatch, CodesOutsideTheTableAreUnknownAndReachNoImplementation) {
  // Values picked at the edges: 0 lies below the first operation, 7 just above the last one,
  // 0xFFFFFD and 0xFFFFFC just below the two meta codes, and 0x01000000 one past the user range.
  for (transaction_code_t code : {0u, 7u, 8u, 0xFFFFFDu, 0x00FFFFFFu - 3, 0x01000000u}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(transact(binder, code).code, STATUS_UNKNOWN_TRANSACTION);
  }
  EXPECT_EQ(camera->callCount, 0);
}

// Each code reaches the operation of its own name and no other; every code without one is
// unknown. Every code is sent with the well-formed request of each operation in turn, so a code
// that strayed into a neighbour's decoder would be served there.
TEST_F(CameraDispatch, EachCodeReachesOnlyItsOwnOperation) {
  const std::map<transaction_code_t, std::string> table = {{1, "InitCameraHal"}, {2, "StartCamera"},
                                                           {3, "InitCameraTa"},  {4, "EndCamera"},
                                                           {5, "SendData"},      {6, "GetData"}};
  // One request per distinct argument list. The empty one serves codes 1 and 4; the others follow
  // the argument order of codes 2, 3, 5 and 6. An operation added with a new argument list needs
  // an entry here, or the check that its code was served at least once will fail.
  const std::vector<std::function<void(AParcel*)>> requests = {
      [](AParcel*) {},
      [](AParcel* p) {
        AParcel_writeInt32(p, 5);
        writeBytes(p, {1});
        AParcel_writeInt32(p, 0);
      },
      [](AParcel* p) {
        AParcel_writeInt32(p, 5);
        writeBytes(p, {1});
        AParcel_writeStrongBinder(p, nullptr);
      },
      [](AParcel* p) {
        AParcel_writeInt32(p, 5);
        writeBytes(p, {1});
      },
      [](AParcel* p) {
        AParcel_writeInt32(p, 5);
        AParcel_writeInt32(p, 1);
      },
  };
  std::vector<transaction_code_t> codes;
  for (transaction_code_t code = 0; code <= 64; ++code) codes.push_back(code);
  // Large codes that would look valid if only part of the word were compared: the low 24 bits of
  // 0x1000001 and 0x80000001 are 1, those of 0x1000006 are 6, and those of 0xFFFFFFFF equal the
  // version code. The real version and hash codes are absent because they get an answer.
  for (transaction_code_t code : {0xFFFFFCu, 0xFFFFFDu, 0x1000000u, 0x1000001u, 0x1000006u,
                                  0x7FFFFFFFu, 0x80000001u, 0xFFFFFFFFu}) {
    codes.push_back(code);
  }
  for (transaction_code_t code : codes) {
    SCOPED_TRACE(code);
    // The recorder keeps its calls for the whole test, so the count taken here marks where the
    // calls of this code begin.
    const size_t before = camera->calls().size();
    auto served = table.find(code);
    for (const auto& request : requests) {
      binder_status_t result = transact(binder, code, request).code;
      // The result is checked only for codes without an operation. A served code may rightly
      // reject a request shaped for another operation, so its failures say nothing.
      if (served == table.end()) {
        EXPECT_EQ(result, STATUS_UNKNOWN_TRANSACTION);
      }
    }
    std::vector<RecordedCall> calls = camera->calls();
    if (served == table.end()) {
      EXPECT_EQ(calls.size(), before);
      continue;
    }
    // At least one call, not exactly one, because several shapes can suit one decoder. Code 5
    // accepts its own request and also the one for StartCamera, whose final zero word is left
    // unread. What counts is that all calls added since the mark carry the expected name.
    ASSERT_GT(calls.size(), before);
    for (size_t i = before; i < calls.size(); ++i) EXPECT_EQ(calls[i].op, served->second);
  }
}

TEST_F(CallbackDispatch, CodesOutsideTheTableAreUnknownAndReachNoImplementation) {
  // The callback interface has a single operation, code 1, so 2 is the first free code. 6 is a
  // valid code on the camera interface and must mean nothing here.
  for (transaction_code_t code : {0u, 2u, 6u, 0xFFFFFDu}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(transact(binder, code).code, STATUS_UNKNOWN_TRANSACTION);
  }
  EXPECT_EQ(callback->callCount, 0);
}

TEST(MetaDispatch, VersionAndHashAreAnsweredWithoutTheImplementation) {
  auto camera = ndk::SharedRefBase::make<RecordingCamera>();
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  struct Case {
    const char* name;
    ndk::SpAIBinder binder;
  } cases[] = {{"ISecureCamera", camera->asBinder()}, {"IInfoCallback", callback->asBinder()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A meta reply has the same layout as that of an operation: first the status, then the value,
    // then nothing more. The reads must follow that order because each one advances the parcel
    // position.
    Reply version = transact(c.binder, kVersion);
    ASSERT_EQ(version.code, STATUS_OK);
    EXPECT_TRUE(readStatus(version.parcel.get()).isOk());
    EXPECT_EQ(readInt(version.parcel.get()), 1);
    EXPECT_TRUE(atEnd(version.parcel.get()));

    Reply hash = transact(c.binder, kHash);
    ASSERT_EQ(hash.code, STATUS_OK);
    EXPECT_TRUE(readStatus(hash.parcel.get()).isOk());
    // The literal pins the value itself, for both interfaces. Comparing with the generated
    // constant alone would still pass if that constant changed.
    EXPECT_EQ(readString(hash.parcel.get()), "2cabbad1f7b4fa96f9fd701a9135d328e2c9dab2");
    EXPECT_TRUE(atEnd(hash.parcel.get()));
  }
  EXPECT_EQ(camera->callCount, 0);
  EXPECT_EQ(callback->callCount, 0);
}

TEST_F(CameraDispatch, EveryOperationDecodesItsRequestAndRepliesWithResult) {
  // 250 does not fit a signed byte and would turn into -6 there, so this data also shows that
  // bytes survive the trip unsigned.
  const std::vector<uint8_t> bytes = {1, 2, 3, 250};
  struct Case {
    transaction_code_t code;
    const char* op;
    std::function<void(AParcel*)> write;
    // value and data are what the implementation must have seen, not what the reply holds. For the
    // operations without arguments they are the recorder's empty values, 0 and no bytes.
    int32_t value;
    std::vector<uint8_t> data;
  } cases[] = {
      {1, "InitCameraHal", nullptr, 0, {}},
      {2, "StartCamera",
       [&](AParcel* p) {
         AParcel_writeInt32(p, 11);
         writeBytes(p, bytes);
         AParcel_writeInt32(p, 0);
       },
       11, bytes},
      {3, "InitCameraTa",
       [&](AParcel* p) {
         AParcel_writeInt32(p, 12);
         writeBytes(p, bytes);
         AParcel_writeStrongBinder(p, nullptr);
       },
       12, bytes},
      {4, "EndCamera", nullptr, 0, {}},
      {5,
       "SendData",
       [&](AParcel* p) {
         AParcel_writeInt32(p, -13);
         writeBytes(p, {});
       },
       -13,
       {}},
      {6,
       "GetData",
       [&](AParcel* p) {
         AParcel_writeInt32(p, 14);
         // A GetData request carries only a length. With 2, the implementation is handed a buffer
         // of two zero bytes, and since no fill is set here the same two bytes come back in the
         // reply.
         AParcel_writeInt32(p, 2);
       },
       14,
       {0, 0}},
  };
  // Differs from 42, the result other tests see without setting one, so finding 77 in the reply
  // proves it came from the implementation.
  camera->result = 77;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    Reply reply = transact(binder, c.code, c.write);
    ASSERT_EQ(reply.code, STATUS_OK);
    EXPECT_TRUE(readStatus(reply.parcel.get()).isOk());
    EXPECT_EQ(readInt(reply.parcel.get()), 77);
    // GetData alone sends bytes after the result. For the other codes the end check that follows
    // proves that nothing comes after the integer.
    if (c.code == 6) {
      EXPECT_EQ(readBytes(reply.parcel.get()), c.data);
    }
    EXPECT_TRUE(atEnd(reply.parcel.get()));

    std::vector<RecordedCall> calls = camera->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().op, c.op);
    EXPECT_EQ(calls.back().value, c.value);
    EXPECT_EQ(calls.back().data, c.data);
  }
  EXPECT_EQ(camera->callCount, 6);
}

// The requested length is judged before a buffer is made. A negative one is treated like a null
// array, and one above 1000000 is refused as too large. The limit is inclusive: 1000000 is served
// and 1000001 is not, while 0 is a valid request for an empty buffer.
TEST_F(CameraDispatch, GetDataSizeIsCheckedBeforeTheCall) {
  struct Case {
    int32_t size;
    binder_status_t code;
    bool called;
  } cases[] = {
      {-1, STATUS_UNEXPECTED_NULL, false}, {INT32_MIN, STATUS_UNEXPECTED_NULL, false},
      {1000001, STATUS_NO_MEMORY, false},  {INT32_MAX, STATUS_NO_MEMORY, false},
      {1000000, STATUS_OK, true},          {0, STATUS_OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    int before = camera->callCount;
    Reply reply = transact(binder, 6, [&](AParcel* p) {
      AParcel_writeInt32(p, 5);
      AParcel_writeInt32(p, c.size);
    });
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(camera->callCount - before, c.called ? 1 : 0);
    // A refused request has no reply worth reading, and calls().back() would give the call of an
    // earlier case or, before the first served case, read from an empty list.
    if (!c.called) continue;
    const RecordedCall call = camera->calls().back();
    EXPECT_EQ(call.data, std::vector<uint8_t>(static_cast<size_t>(c.size), 0));
    EXPECT_TRUE(readStatus(reply.parcel.get()).isOk());
    EXPECT_EQ(readInt(reply.parcel.get()), 42);
    EXPECT_EQ(readBytes(reply.parcel.get()).size(), static_cast<size_t>(c.size));
  }
}

TEST_F(CameraDispatch, GetDataRepliesWithTheLengthTheImplementationLeft) {
  // With 10 bytes requested, the answers are shorter (3), empty (0) and longer (40). The requested
  // length is thus only the starting size of the buffer, neither a minimum nor a cap for the
  // reply.
  for (std::vector<uint8_t> answer :
       {std::vector<uint8_t>{7, 8, 9}, std::vector<uint8_t>{}, std::vector<uint8_t>(40, 5)}) {
    SCOPED_TRACE(answer.size());
    // fill refers to the loop variable, so it is valid only during this pass and has to be set
    // again before each transaction.
    camera->fill = [&](std::vector<uint8_t>* data) { *data = answer; };
    Reply reply = transact(binder, 6, [](AParcel* p) {
      AParcel_writeInt32(p, 0);
      AParcel_writeInt32(p, 10);
    });
    ASSERT_EQ(reply.code, STATUS_OK);
    EXPECT_TRUE(readStatus(reply.parcel.get()).isOk());
    EXPECT_EQ(readInt(reply.parcel.get()), 42);
    EXPECT_EQ(readBytes(reply.parcel.get()), answer);
    EXPECT_TRUE(atEnd(reply.parcel.get()));
  }
}

// Requests that make every operation reach the implementation.
std::vector<std::pair<transaction_code_t, std::function<void(AParcel*)>>> completeRequests() {
  // One entry per operation. The call totals of 6 and 12 in the tests that use this list depend on
  // its length. A null writer stands for a request without arguments.
  return {
      {1, nullptr},
      {2,
       [](AParcel* p) {
         AParcel_writeInt32(p, 1);
         writeBytes(p, {1});
         AParcel_writeInt32(p, 0);
       }},
      {3,
       [](AParcel* p) {
         AParcel_writeInt32(p, 1);
         writeBytes(p, {1});
         AParcel_writeStrongBinder(p, nullptr);
       }},
      {4, nullptr},
      {5,
       [](AParcel* p) {
         AParcel_writeInt32(p, 1);
         writeBytes(p, {1});
       }},
      {6,
       [](AParcel* p) {
         AParcel_writeInt32(p, 1);
         AParcel_writeInt32(p, 3);
       }},
  };
}

TEST_F(CameraDispatch, AnErrorStatusTravelsAloneInASuccessfulReply) {
  camera->answer = [] {
    return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(5, "camera busy");
  };
  camera->result = 99;  // set, but must not be sent
  for (const auto& [code, write] : completeRequests()) {
    SCOPED_TRACE(code);
    Reply reply = transact(binder, code, write);
    // The transaction itself succeeds: an error from the implementation is content of the reply,
    // not a transport failure. The end check below then shows that neither the 99 nor the GetData
    // buffer follows the status.
    ASSERT_EQ(reply.code, STATUS_OK);
    ndk::ScopedAStatus status = readStatus(reply.parcel.get());
    EXPECT_EQ(status.getExceptionCode(), EX_SERVICE_SPECIFIC);
    EXPECT_EQ(status.getServiceSpecificError(), 5);
    EXPECT_STREQ(status.getMessage(), "camera busy");
    EXPECT_TRUE(atEnd(reply.parcel.get()));
  }
  EXPECT_EQ(camera->callCount, 6);
}

TEST_F(CameraDispatch, AStatusThatCannotBeWrittenBecomesTheTransactionsResult) {
  struct Case {
    const char* name;
    std::function<ndk::ScopedAStatus()> answer;
    // Here, unlike with a service error, the code comes back from the transaction itself. The
    // implementation has already run by then, which is why the total below is two answers times
    // six operations, 12 calls.
    binder_status_t code;
  } cases[] = {
      // A status made from a transaction error is carried as the transaction's own result.
      {"made from a code", [] { return ndk::ScopedAStatus::fromStatus(STATUS_BAD_VALUE); },
       STATUS_BAD_VALUE},
      {"no status at all", [] { return ndk::ScopedAStatus(); }, STATUS_UNEXPECTED_NULL},
  };
  for (const Case& c : cases) {
    camera->answer = c.answer;
    for (const auto& [code, write] : completeRequests()) {
      SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(code));
      EXPECT_EQ(transact(binder, code, write).code, c.code);
    }
  }
  EXPECT_EQ(camera->callCount, 12);
}

TEST_F(CallbackDispatch, TheReplyIsTheStatusAlone) {
  struct Case {
    const char* name;
    std::function<ndk::ScopedAStatus()> answer;
    binder_exception_t exception;
  } cases[] = {
      {"ok", [] { return ndk::ScopedAStatus::ok(); }, EX_NONE},
      {"error",
       [] { return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "late"); },
       EX_ILLEGAL_STATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    callback->answer = c.answer;
    Reply reply = transact(binder, 1, [](AParcel* p) {
      // The two integers differ, so swapped arguments would be noticed, and the negative one
      // checks that the sign is kept.
      AParcel_writeInt32(p, 3);
      AParcel_writeInt32(p, -4);
      writeBytes(p, {9, 8});
    });
    ASSERT_EQ(reply.code, STATUS_OK);
    EXPECT_EQ(readStatus(reply.parcel.get()).getExceptionCode(), c.exception);
    EXPECT_TRUE(atEnd(reply.parcel.get()));
    const RecordedCall call = callback->calls().back();
    EXPECT_EQ(call.value, 3);
    EXPECT_EQ(call.second, -4);
    EXPECT_EQ(call.data, (std::vector<uint8_t>{9, 8}));
  }
}

TEST_F(CameraDispatch, TruncatedOrMalformedRequestsFailBeforeTheCall) {
  struct Case {
    const char* name;
    transaction_code_t code;
    std::function<void(AParcel*)> write;
    std::optional<binder_status_t> expected;  // empty: whatever failure the platform reports
  } cases[] = {
      {"StartCamera without anything", 2, nullptr, STATUS_NOT_ENOUGH_DATA},
      {"StartCamera after value", 2, [](AParcel* p) { AParcel_writeInt32(p, 1); },
       STATUS_NOT_ENOUGH_DATA},
      {"StartCamera without presence word", 2,
       [](AParcel* p) {
         AParcel_writeInt32(p, 1);
         writeBytes(p, {1, 2});
       },
       STATUS_NOT_ENOUGH_DATA},
      {"StartCamera with a presence word and no handle", 2,
       [](AParcel* p) {
         AParcel_writeInt32(p, 1);
         writeBytes(p, {1, 2});
         // Promises a handle and then ends, so decoding gets past the presence word and fails
         // inside the handle.
         AParcel_writeInt32(p, 1);
       },
       std::nullopt},
      {"StartCamera with a null array", 2,
       [](AParcel* p) {
         AParcel_writeInt32(p, 1);
         // A length of -1 is how a parcel encodes a null array, as opposed to an empty one with
         // length 0. The presence word after it is valid, which leaves the array as the only
         // reason for the failure.
         AParcel_writeByteArray(p, nullptr, -1);
         AParcel_writeInt32(p, 0);
       },
       STATUS_UNEXPECTED_NULL},
      {"InitCameraTa without callback", 3,
       [](AParcel* p) {
         AParcel_writeInt32(p, 1);
         writeBytes(p, {});
       },
       std::nullopt},
      {"SendData after value", 5, [](AParcel* p) { AParcel_writeInt32(p, 1); },
       STATUS_NOT_ENOUGH_DATA},
      {"SendData with a null array", 5,
       [](AParcel* p) {
         AParcel_writeInt32(p, 1);
         AParcel_writeByteArray(p, nullptr, -1);
       },
       STATUS_UNEXPECTED_NULL},
      {"SendData with a length beyond the data", 5,
       [](AParcel* p) {
         AParcel_writeInt32(p, 1);
         // Written as a bare integer where the array length belongs: it claims 1000 bytes, and
         // none follow.
         AParcel_writeInt32(p, 1000);
       },
       std::nullopt},
      {"GetData after value", 6, [](AParcel* p) { AParcel_writeInt32(p, 1); },
       STATUS_NOT_ENOUGH_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    binder_status_t code = transact(binder, c.code, c.write).code;
    if (c.expected) {
      EXPECT_EQ(code, *c.expected);
    } else {
      EXPECT_NE(code, STATUS_OK);
    }
  }
  // Checked once after the loop, since a call from any of the cases would leave the count above
  // zero.
  EXPECT_EQ(camera->callCount, 0);
}

TEST_F(CallbackDispatch, TruncatedRequestsFailBeforeTheCall) {
  struct Case {
    const char* name;
    std::function<void(AParcel*)> write;
  } cases[] = {
      {"empty", nullptr},
      {"after first", [](AParcel* p) { AParcel_writeInt32(p, 1); }},
      {"after second",
       [](AParcel* p) {
         AParcel_writeInt32(p, 1);
         AParcel_writeInt32(p, 2);
       }},
      {"null array",
       [](AParcel* p) {
         AParcel_writeInt32(p, 1);
         AParcel_writeInt32(p, 2);
         AParcel_writeByteArray(p, nullptr, -1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only failure is required here; the exact codes for truncated requests are pinned by the
    // camera test above.
    EXPECT_NE(transact(binder, 1, c.write).code, STATUS_OK);
  }
  EXPECT_EQ(callback->callCount, 0);
}

TEST_F(CameraDispatch, DataAfterTheLastElementIsIgnored) {
  Reply reply = transact(binder, 5, [](AParcel* p) {
    AParcel_writeInt32(p, 8);
    writeBytes(p, {4});
    // The decoder stops after the last argument it knows and does not require the request to end
    // there, so this extra word changes nothing.
    AParcel_writeInt32(p, 12345);
  });
  ASSERT_EQ(reply.code, STATUS_OK);
  EXPECT_TRUE(readStatus(reply.parcel.get()).isOk());
  EXPECT_EQ(camera->calls().back().data, std::vector<uint8_t>{4});
}

TEST_F(CameraDispatch, AnyPresenceWordButZeroCarriesAHandle) {
  ndk::ScopedFileDescriptor memfd = makeMemfd("presence");
  ASSERT_GE(memfd.get(), 0);
  // Zero alone means that no handle follows. 2 and -1 show that the word is tested against zero
  // and not compared with 1.
  for (int32_t presence : {0, 1, 2, -1}) {
    SCOPED_TRACE(presence);
    Reply reply = transact(binder, 2, [&](AParcel* p) {
      AParcel_writeInt32(p, 3);
      writeBytes(p, {});
      AParcel_writeInt32(p, presence);
      if (presence != 0) {
        NativeHandle handle;
        // The handle owns its descriptors and closes them when the writer returns, so it gets a
        // duplicate. The original is needed again in the next pass.
        handle.fds.push_back(memfd.dup());
        handle.ints = {5, 6};
        ASSERT_EQ(handle.writeToParcel(p), STATUS_OK);
      }
    });
    ASSERT_EQ(reply.code, STATUS_OK);
    const RecordedCall call = camera->calls().back();
    EXPECT_EQ(call.hasHandle, presence != 0);
    if (presence != 0) {
      EXPECT_EQ(call.fds.size(), 1u);
      EXPECT_EQ(call.ints, (std::vector<int32_t>{5, 6}));
    }
  }
}

TEST_F(CameraDispatch, HandleDescriptorsAreClosedAfterTheCallWhateverItAnswers) {
  ndk::ScopedFileDescriptor first = makeMemfd("first");
  ndk::ScopedFileDescriptor second = makeMemfd("second");
  ASSERT_GE(first.get(), 0);
  ASSERT_GE(second.get(), 0);
  // Descriptor numbers change when a handle passes through a parcel, but the inode stays the same.
  // It is what identifies the files the implementation received, and their order.
  struct stat st1 {
  }, st2{};
  ASSERT_EQ(fstat(first.get(), &st1), 0);
  ASSERT_EQ(fstat(second.get(), &st2), 0);

  struct Case {
    const char* name;
    std::function<ndk::ScopedAStatus()> answer;
  } cases[] = {
      {"ok", [] { return ndk::ScopedAStatus::ok(); }},
      {"error", [] { return ndk::ScopedAStatus::fromServiceSpecificError(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camera->answer = c.answer;
    const int before = openFdCount();
    Reply reply = transact(binder, 2, [&](AParcel* p) {
      AParcel_writeInt32(p, 1);
      writeBytes(p, {});
      AParcel_writeInt32(p, 1);
      NativeHandle handle;
      handle.fds.push_back(first.dup());
      handle.fds.push_back(second.dup());
      ASSERT_EQ(handle.writeToParcel(p), STATUS_OK);
    });
    ASSERT_EQ(reply.code, STATUS_OK);
    // The reply is released before counting, so that nothing it still holds can affect the number
    // of open descriptors.
    reply.parcel.set(nullptr);
    EXPECT_EQ(openFdCount(), before);

    const RecordedCall call = camera->calls().back();
    ASSERT_EQ(call.fdInodes.size(), 2u);
    EXPECT_EQ(call.fdInodes[0], st1.st_ino);
    EXPECT_EQ(call.fdInodes[1], st2.st_ino);
    // The recorded numbers were valid during the call. Once closed, fcntl answers -1 for them. The
    // test's own two descriptors are skipped because they are still open.
    for (int fd : call.fds) {
      if (fd != first.get() && fd != second.get()) {
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << fd;
      }
    }
  }
}

TEST_F(CameraDispatch, AHandleThatFailsToDecodeLeavesNoDescriptorBehind) {
  ndk::ScopedFileDescriptor memfd = makeMemfd("partial");
  ASSERT_GE(memfd.get(), 0);
  const int before = openFdCount();
  // A handle that announces two descriptors but carries one: the first is received, then the
  // read of the second fails.
  binder_status_t code = transact(binder, 2, [&](AParcel* p) {
                           AParcel_writeInt32(p, 1);
                           writeBytes(p, {});
                           AParcel_writeInt32(p, 1);
                           // The size word counts from its own position to the end of the handle,
                           // which is unknown until the rest is written. So the start is
                           // remembered, a zero is put in its place, and the writer later goes
                           // back to store end - start.
                           const int32_t start = AParcel_getDataPosition(p);
                           AParcel_writeInt32(p, 0);  // size, patched below
                           AParcel_writeInt32(p, 2);
                           ASSERT_EQ(AParcel_writeParcelFileDescriptor(p, memfd.get()), STATUS_OK);
                           for (int i = 0; i < 4; ++i) AParcel_writeInt32(p, 0);
                           const int32_t end = AParcel_getDataPosition(p);
                           ASSERT_EQ(AParcel_setDataPosition(p, start), STATUS_OK);
                           AParcel_writeInt32(p, end - start);
                           ASSERT_EQ(AParcel_setDataPosition(p, end), STATUS_OK);
                         }).code;
  EXPECT_NE(code, STATUS_OK);
  EXPECT_EQ(camera->callCount, 0);
  // Equal counts mean that the one descriptor that did arrive was closed on the failure path.
  // memfd was opened before the first count, so it is in both.
  EXPECT_EQ(openFdCount(), before);
}

TEST_F(CameraDispatch, TheCallbackArrivesAsTheInterfaceObjectOrEmpty) {
  auto local = ndk::SharedRefBase::make<RecordingCallback>();
  auto other = ndk::SharedRefBase::make<RecordingCamera>();
  struct Case {
    const char* name;
    ndk::SpAIBinder written;
    std::shared_ptr<IInfoCallback> expected;
  } cases[] = {
      {"null binder", ndk::SpAIBinder(), nullptr},
      {"binder of another interface", other->asBinder(), nullptr},
      {"local callback", local->asBinder(), local},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = transact(binder, 3, [&](AParcel* p) {
      AParcel_writeInt32(p, 1);
      writeBytes(p, {});
      AParcel_writeStrongBinder(p, c.written.get());
    });
    ASSERT_EQ(reply.code, STATUS_OK);
    // A binder of the wrong interface is not an error for the transaction: the implementation is
    // called and sees an empty pointer, just as for a null binder. The local callback must arrive
    // as the very same object, not as a proxy around it.
    EXPECT_EQ(camera->calls().back().callback, c.expected);
  }
}

TEST(DispatchWithoutUserData, OperationsAnswerDeadObjectAndMetaCodesStillWork) {
  auto camera = ndk::SharedRefBase::make<RecordingCamera>();
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  struct Case {
    const char* name;
    // The class is borrowed from a live binder. The implementations only supply it and must
    // receive no calls, as the counts at the end confirm.
    const AIBinder_Class* clazz;
    std::vector<transaction_code_t> operations;
    transaction_code_t unserved;
  } cases[] = {
      {"ISecureCamera", AIBinder_getClass(camera->asBinder().get()), {1, 2, 3, 4, 5, 6}, 7},
      {"IInfoCallback", AIBinder_getClass(callback->asBinder().get()), {1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.clazz, nullptr);
    // onCreate(nullptr) gives a binder of the class with no implementation behind it.
    ndk::SpAIBinder bare(AIBinder_new(c.clazz, nullptr));
    ASSERT_NE(bare.get(), nullptr);
    ASSERT_EQ(AIBinder_getUserData(bare.get()), nullptr);
    for (transaction_code_t code : c.operations) {
      SCOPED_TRACE(code);
      // The lack of an implementation is noticed before the arguments are decoded. For StartCamera
      // these three words read as value 1, array length 1 and its padded byte, with the presence
      // word missing. Decoding first would give STATUS_NOT_ENOUGH_DATA instead of
      // STATUS_DEAD_OBJECT.
      EXPECT_EQ(transact(bare, code,
                         [](AParcel* p) {
                           AParcel_writeInt32(p, 1);
                           AParcel_writeInt32(p, 1);
                           AParcel_writeInt32(p, 1);
                         })
                    .code,
                STATUS_DEAD_OBJECT);
    }
    EXPECT_EQ(transact(bare, c.unserved).code, STATUS_UNKNOWN_TRANSACTION);
    Reply version = transact(bare, kVersion);
    ASSERT_EQ(version.code, STATUS_OK);
    EXPECT_TRUE(readStatus(version.parcel.get()).isOk());
    EXPECT_EQ(readInt(version.parcel.get()), 1);
    Reply hash = transact(bare, kHash);
    ASSERT_EQ(hash.code, STATUS_OK);
    EXPECT_TRUE(readStatus(hash.parcel.get()).isOk());
    // Both interfaces are compared with the constant of ISecureCamera, so they must share one
    // hash.
    EXPECT_EQ(readString(hash.parcel.get()), ISecureCamera::hash);
    EXPECT_EQ(AIBinder_dump(bare.get(), 1, nullptr, 0), STATUS_DEAD_OBJECT);
  }
  EXPECT_EQ(camera->callCount, 0);
  EXPECT_EQ(callback->callCount, 0);
}

TEST_F(CameraDispatch, ConcurrentTransactionsAllReachTheImplementation) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 50;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Each call carries its own thread number and index; i stays below 50 and so fits in a
        // byte. The order across threads is not fixed, so only totals are checked: 8 threads times
        // 50 calls must give exactly 400.
        Reply reply = transact(binder, 5, [&](AParcel* p) {
          AParcel_writeInt32(p, t);
          writeBytes(p, {static_cast<uint8_t>(i)});
        });
        if (reply.code != STATUS_OK) ++failures;
      }
    });
  }
  // The threads use locals of this test by reference, so all of them must be joined before the
  // totals are read and before those locals go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(camera->callCount, kThreads * kCalls);
}

TEST(DispatchLifetime, TheBinderKeepsTheImplementationAliveUntilItDies) {
  std::atomic<bool> destroyed{false};
  auto camera = ndk::SharedRefBase::make<RecordingCamera>();
  // The flag is declared before camera so that it outlives the object that writes to it.
  camera->destroyed = &destroyed;
  ndk::SpAIBinder binder = camera->asBinder();
  // From here on the binder holds the only reference. The transaction below must still find a live
  // implementation, and releasing the binder must destroy it at once, as the flag is read right
  // after.
  camera.reset();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(transact(binder, 4).code, STATUS_OK);
  binder.set(nullptr);
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace package_test
