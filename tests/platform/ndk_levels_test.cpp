// The NDK functions of API levels 30 to 34 and their C++ headers, on local binders and parcels in
// one process (the cross-process behaviour is in tests/ndk).
#include <android/binder_auto_utils.h>
#include <android/binder_enums.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_parcelable_utils.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test_binder.h"

namespace {

using binder_test::fooClass;
using binder_test::Tracker;

// AIBinder_new returns a reference owned by the caller, and SpAIBinder takes it over, so the
// binder dies with the last wrapper unless something else holds it.
ndk::SpAIBinder newFoo(Tracker* tracker) {
  return ndk::SpAIBinder(AIBinder_new(fooClass(), tracker));
}

// Lets std::set order binders by AIBinder_lt. Two binders with neither less than the other would
// collapse into one element, which the size check after the insertion detects.
struct BinderLess {
  bool operator()(const ndk::SpAIBinder& a, const ndk::SpAIBinder& b) const {
    return AIBinder_lt(a.get(), b.get());
  }
};

TEST(NdkOrdering, LocalBindersFormAStrictOrderThatWeakReferencesKeepAfterTheBinderIsGone) {
  Tracker tracker;
  std::vector<ndk::SpAIBinder> binders;
  for (int i = 0; i < 6; ++i) binders.push_back(newFoo(&tracker));
  std::set<ndk::SpAIBinder, BinderLess> sorted(binders.begin(), binders.end());
  EXPECT_EQ(sorted.size(), binders.size());
  // Irreflexive, and exactly one direction between distinct binders; null first.
  for (const auto& a : binders) {
    EXPECT_FALSE(AIBinder_lt(a.get(), a.get()));
    EXPECT_TRUE(AIBinder_lt(nullptr, a.get()));
    EXPECT_FALSE(AIBinder_lt(a.get(), nullptr));
    for (const auto& b : binders) {
      if (a != b) {
        EXPECT_NE(AIBinder_lt(a.get(), b.get()), AIBinder_lt(b.get(), a.get()));
      }
    }
  }
  // Two weak references to one binder must be equivalent, neither less than the other, while one
  // to another binder follows the order of the binders themselves.
  ndk::ScopedAIBinder_Weak first(AIBinder_Weak_new(binders[0].get()));
  ndk::ScopedAIBinder_Weak second(AIBinder_Weak_new(binders[1].get()));
  ndk::ScopedAIBinder_Weak firstAgain(AIBinder_Weak_new(binders[0].get()));
  const bool before = AIBinder_lt(binders[0].get(), binders[1].get());
  EXPECT_EQ(AIBinder_Weak_lt(first.get(), second.get()), before);
  EXPECT_FALSE(AIBinder_Weak_lt(first.get(), firstAgain.get()));
  EXPECT_FALSE(AIBinder_Weak_lt(firstAgain.get(), first.get()));
  // The vector and the set both hold a strong reference. Both must go before the first binder can
  // die, and the failed promotion proves it did; binders[1] lives on in the vector.
  binders[0].set(nullptr);
  sorted.clear();
  ASSERT_EQ(first.promote().get(), nullptr);
  EXPECT_EQ(AIBinder_Weak_lt(first.get(), second.get()), before);
  EXPECT_EQ(AIBinder_Weak_lt(second.get(), first.get()), !before);
  EXPECT_TRUE(AIBinder_Weak_lt(nullptr, first.get()));
}

TEST(NdkExtension, ALocalBinderCarriesItsExtensionWithAReference) {
  Tracker tracker;
  ndk::SpAIBinder binder = newFoo(&tracker);
  ndk::SpAIBinder ext = newFoo(&tracker);
  ndk::SpAIBinder got;
  // No extension is set yet: the call succeeds and yields null, so callers must look at the
  // pointer and not just the status.
  EXPECT_EQ(AIBinder_getExtension(binder.get(), got.getR()), STATUS_OK);
  EXPECT_EQ(got.get(), nullptr);
  ASSERT_EQ(AIBinder_setExtension(binder.get(), ext.get()), STATUS_OK);
  AIBinder* raw = ext.get();
  ext.set(nullptr);  // the binder keeps the extension alive
  EXPECT_EQ(tracker.destroyed, 0);
  ASSERT_EQ(AIBinder_getExtension(binder.get(), got.getR()), STATUS_OK);
  EXPECT_EQ(got.get(), raw);
  // got holds a reference of its own. Unless it is dropped first, the extension would outlive
  // binder and destroyed would stop at 1 instead of 2, one for each object on this tracker.
  got.set(nullptr);
  binder.set(nullptr);
  EXPECT_EQ(tracker.destroyed, 2);
  EXPECT_EQ(AIBinder_setExtension(nullptr, nullptr), STATUS_UNEXPECTED_NULL);
  EXPECT_EQ(AIBinder_getExtension(nullptr, got.getR()), STATUS_UNEXPECTED_NULL);
}

TEST(NdkClass, FunctionNamesMapCodesFromTheFirstCallAndUnknownCodesToNull) {
  // Static like the class that is given them, so the names stay valid for as long as the class can
  // be asked.
  static const char* names[] = {"open", "close"};
  static AIBinder_Class* clazz =
      AIBinder_Class_define("test.INamed", binder_test::trackerCreate, binder_test::trackerDestroy,
                            binder_test::trackerTransact);
  EXPECT_EQ(AIBinder_Class_getFunctionName(clazz, FIRST_CALL_TRANSACTION), nullptr);
  AIBinder_Class_setTransactionCodeToFunctionNameMap(clazz, names, 2);
  EXPECT_STREQ(AIBinder_Class_getFunctionName(clazz, FIRST_CALL_TRANSACTION), "open");
  EXPECT_STREQ(AIBinder_Class_getFunctionName(clazz, FIRST_CALL_TRANSACTION + 1), "close");
  // Names are found by code minus FIRST_CALL_TRANSACTION. Adding 2 gives index 2, one past the two
  // names, and code 0 lies below the first call; both yield null.
  EXPECT_EQ(AIBinder_Class_getFunctionName(clazz, FIRST_CALL_TRANSACTION + 2), nullptr);
  EXPECT_EQ(AIBinder_Class_getFunctionName(clazz, 0), nullptr);
  EXPECT_EQ(AIBinder_Class_getFunctionName(nullptr, FIRST_CALL_TRANSACTION), nullptr);
}

TEST(NdkClass, ATokenlessClassWritesNoTokenAndTakesRequestsWithout) {
  static AIBinder_Class* clazz = [] {
    AIBinder_Class* c =
        AIBinder_Class_define("test.ITokenless", binder_test::trackerCreate,
                              binder_test::trackerDestroy, binder_test::trackerTransact);
    AIBinder_Class_disableInterfaceTokenHeader(c);
    return c;
  }();
  Tracker tracker;
  // Reads the value from the very start of the request: a token in front would be read as the
  // number, and the result would not be 42.
  tracker.serve = [](AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) {
    int32_t value = 0;
    binder_status_t status = AParcel_readInt32(in, &value);
    return status == STATUS_OK ? AParcel_writeInt32(out, value * 2) : status;
  };
  ndk::SpAIBinder binder(AIBinder_new(clazz, &tracker));
  ndk::ScopedAParcel in;
  ASSERT_EQ(AIBinder_prepareTransaction(binder.get(), in.getR()), STATUS_OK);
  EXPECT_EQ(AParcel_getDataSize(in.get()), 0);
  ASSERT_EQ(AParcel_writeInt32(in.get(), 21), STATUS_OK);
  ndk::ScopedAParcel out;
  ASSERT_EQ(AIBinder_transact(binder.get(), FIRST_CALL_TRANSACTION, in.getR(), out.getR(), 0),
            STATUS_OK);
  int32_t doubled = 0;
  ASSERT_EQ(AParcel_readInt32(out.get(), &doubled), STATUS_OK);
  EXPECT_EQ(doubled, 42);
}

TEST(NdkCallingContext, OutsideATransactionThereIsNoLabelAndNoTransaction) {
  EXPECT_EQ(AIBinder_getCallingSid(), nullptr);
  EXPECT_FALSE(AIBinder_isHandlingTransaction());
}

TEST(NdkServiceManager, NoHostServiceIsUpdatableViaApex) {
  EXPECT_FALSE(AServiceManager_isUpdatableViaApex("any/instance"));
  bool called = false;
  AServiceManager_getUpdatableApexName("any/instance", &called,
                                       [](const char*, void* c) { *static_cast<bool*>(c) = true; });
  EXPECT_FALSE(called);
}

// A parcel of [int32 1][binder][fd][int32 2]: the offsets of each part.
struct ObjectParcel {
  ndk::ScopedAParcel parcel{AParcel_create()};
  // Taken from the parcel's position while writing, so the tests need no knowledge of how many
  // bytes a binder or a descriptor occupies. binderAt comes out as 4, after one int32.
  int32_t binderAt = 0, fdAt = 0, lastAt = 0, end = 0;
};

// Uses EXPECT_EQ because ASSERT_EQ returns without a value and does not compile in a function that
// returns one.
ObjectParcel makeObjectParcel(AIBinder* binder, int fd) {
  ObjectParcel p;
  EXPECT_EQ(AParcel_writeInt32(p.parcel.get(), 1), STATUS_OK);
  p.binderAt = AParcel_getDataPosition(p.parcel.get());
  EXPECT_EQ(AParcel_writeStrongBinder(p.parcel.get(), binder), STATUS_OK);
  p.fdAt = AParcel_getDataPosition(p.parcel.get());
  EXPECT_EQ(AParcel_writeParcelFileDescriptor(p.parcel.get(), fd), STATUS_OK);
  p.lastAt = AParcel_getDataPosition(p.parcel.get());
  EXPECT_EQ(AParcel_writeInt32(p.parcel.get(), 2), STATUS_OK);
  p.end = AParcel_getDataPosition(p.parcel.get());
  return p;
}

TEST(NdkAppendFrom, TheRangeComesWithItsBindersAndDescriptorsAsTheDestinationsOwn) {
  Tracker tracker;
  ndk::SpAIBinder binder = newFoo(&tracker);
  int pipe[2];
  ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
  ndk::ScopedFileDescriptor readEnd(pipe[0]), writeEnd(pipe[1]);
  ObjectParcel from = makeObjectParcel(binder.get(), writeEnd.get());
  ndk::ScopedAParcel to(AParcel_create());
  ASSERT_EQ(AParcel_writeInt32(to.get(), 7), STATUS_OK);
  // Counted with the source parcel already holding its reference, so the increase of one is the
  // destination's alone.
  const int32_t refsBefore = AIBinder_debugGetRefCount(binder.get());
  ASSERT_EQ(
      AParcel_appendFrom(from.parcel.get(), to.get(), from.binderAt, from.lastAt - from.binderAt),
      STATUS_OK);
  EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), refsBefore + 1);
  EXPECT_EQ(AParcel_getDataSize(to.get()), 4 + from.lastAt - from.binderAt);
  from.parcel.set(nullptr);  // the destination owns its own copies
  ASSERT_EQ(AParcel_setDataPosition(to.get(), 0), STATUS_OK);
  int32_t first = 0;
  ndk::SpAIBinder readBinder;
  ndk::ScopedFileDescriptor readFd;
  ASSERT_EQ(AParcel_readInt32(to.get(), &first), STATUS_OK);
  EXPECT_EQ(first, 7);
  ASSERT_EQ(AParcel_readStrongBinder(to.get(), readBinder.getR()), STATUS_OK);
  EXPECT_EQ(readBinder.get(), binder.get());
  ASSERT_EQ(ndk::AParcel_readRequiredParcelFileDescriptor(to.get(), &readFd), STATUS_OK);
  // With the source parcel and this end gone, what keeps the pipe writable is the descriptors that
  // came through the destination, so the write cannot succeed through a shared original.
  writeEnd.set(-1);
  ASSERT_EQ(write(readFd.get(), "x", 1), 1);  // the appended descriptor is the pipe's write end
  char c = 0;
  EXPECT_EQ(read(readEnd.get(), &c, 1), 1);
}

TEST(NdkAppendFrom, RefusesARangeOutsideTheDataOrThroughAnObject) {
  Tracker tracker;
  ndk::SpAIBinder binder = newFoo(&tracker);
  ndk::ScopedFileDescriptor fd(open("/dev/null", O_WRONLY | O_CLOEXEC));
  ObjectParcel from = makeObjectParcel(binder.get(), fd.get());
  // binderAt is 4, so a size of binderAt + 8 from 0 covers bytes 0 to 11 and ends 8 bytes into the
  // binder; end - 4 with size 8 runs 4 bytes past the data. A start past the end is refused even
  // for an empty range.
  struct Case {
    const char* what;
    int32_t start, size;
  } cases[] = {
      {"negative start", -4, 4},
      {"negative size", 0, -1},
      {"past the end", from.end - 4, 8},
      {"start past the end", from.end + 4, 0},
      {"cutting the binder's flat object", from.binderAt + 4, from.lastAt - from.binderAt - 4},
      {"ending inside the binder", 0, from.binderAt + 8},
      {"ending inside the descriptor", from.binderAt, from.lastAt - from.binderAt - 4},
  };
  for (const Case& c : cases) {
    ndk::ScopedAParcel to(AParcel_create());
    EXPECT_EQ(AParcel_appendFrom(from.parcel.get(), to.get(), c.start, c.size), STATUS_BAD_VALUE)
        << c.what;
    EXPECT_EQ(AParcel_getDataSize(to.get()), 0) << c.what;
  }
  EXPECT_EQ(AParcel_appendFrom(nullptr, from.parcel.get(), 0, 0), STATUS_UNEXPECTED_NULL);
}

TEST(NdkAppendFrom, APlainRangeAppendsItsBytesAtTheEnd) {
  ndk::ScopedAParcel from(AParcel_create());
  for (int32_t v : {10, 20, 30}) ASSERT_EQ(AParcel_writeInt32(from.get(), v), STATUS_OK);
  ndk::ScopedAParcel to(AParcel_create());
  ASSERT_EQ(AParcel_writeInt32(to.get(), 5), STATUS_OK);
  ASSERT_EQ(AParcel_setDataPosition(to.get(), 0), STATUS_OK);  // appended at the end all the same
  // Offset 4 skips the 10 and size 8 takes 20 and 30. With the 5 already there the destination
  // grows from 4 to 12 bytes, and its position moves to the end.
  ASSERT_EQ(AParcel_appendFrom(from.get(), to.get(), 4, 8), STATUS_OK);
  EXPECT_EQ(AParcel_getDataPosition(to.get()), 12);
  ASSERT_EQ(AParcel_setDataPosition(to.get(), 0), STATUS_OK);
  std::array<int32_t, 3> read{};
  for (int32_t& v : read) ASSERT_EQ(AParcel_readInt32(to.get(), &v), STATUS_OK);
  EXPECT_EQ(read, (std::array<int32_t, 3>{5, 20, 30}));
}

// A parcelable as generated code declares one.
struct Point {
  static const char* descriptor;
  // A holder compares this with its own stability when a value is put in, which is why the VINTF
  // holder below refuses a Point.
  static constexpr ndk::parcelable_stability_t _aidl_stability = ndk::STABILITY_LOCAL;
  int32_t x = 0;
  int32_t y = 0;
  // Fields are written in the order readFromParcel takes them, x then y; the first failing write
  // ends it and its status is returned.
  binder_status_t writeToParcel(AParcel* parcel) const {
    binder_status_t status = AParcel_writeInt32(parcel, x);
    return status == STATUS_OK ? AParcel_writeInt32(parcel, y) : status;
  }
  binder_status_t readFromParcel(const AParcel* parcel) {
    binder_status_t status = AParcel_readInt32(parcel, &x);
    return status == STATUS_OK ? AParcel_readInt32(parcel, &y) : status;
  }
};
const char* Point::descriptor = "test.Point";
// Same fields and stability as Point, with a descriptor of its own, so that a mismatch in a holder
// can come from the descriptor alone.
struct Other : Point {
  static const char* descriptor;
};
const char* Other::descriptor = "test.Other";

TEST(NdkParcelableHolder, CarriesAParcelableThroughAParcelAndCopies) {
  ndk::AParcelableHolder holder(ndk::STABILITY_LOCAL);
  std::optional<Point> got;
  EXPECT_EQ(holder.getParcelable(&got), STATUS_OK);
  EXPECT_FALSE(got.has_value());
  Point p;
  p.x = 3;
  p.y = -4;
  ASSERT_EQ(holder.setParcelable(p), STATUS_OK);
  ndk::ScopedAParcel wire(AParcel_create());
  // 99 and 100 frame the holder's bytes. Reading starts at 4, behind the 99, and finding 100 next
  // shows that the holder consumed precisely what it wrote.
  ASSERT_EQ(AParcel_writeInt32(wire.get(), 99), STATUS_OK);
  ASSERT_EQ(holder.writeToParcel(wire.get()), STATUS_OK);
  ASSERT_EQ(AParcel_writeInt32(wire.get(), 100), STATUS_OK);
  ASSERT_EQ(AParcel_setDataPosition(wire.get(), 4), STATUS_OK);
  ndk::AParcelableHolder received(ndk::STABILITY_LOCAL);
  ASSERT_EQ(received.readFromParcel(wire.get()), STATUS_OK);
  int32_t after = 0;
  ASSERT_EQ(AParcel_readInt32(wire.get(), &after), STATUS_OK);
  EXPECT_EQ(after, 100);
  // Copied before anything was unpacked from received, which is then emptied: the copy must hold
  // its own data.
  ndk::AParcelableHolder copy = received;
  received.reset();
  ASSERT_EQ(copy.getParcelable(&got), STATUS_OK);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->x, 3);
  EXPECT_EQ(got->y, -4);
  // Asking for the wrong type is no error: the status is STATUS_OK and the optional stays empty.
  std::optional<Other> other;
  EXPECT_EQ(copy.getParcelable(&other), STATUS_OK);
  EXPECT_FALSE(other.has_value());
  EXPECT_NE(copy, received);
  // A VINTF holder refuses a local parcelable and a local holder's bytes.
  ndk::AParcelableHolder vintf(ndk::STABILITY_VINTF);
  EXPECT_EQ(vintf.setParcelable(p), STATUS_BAD_VALUE);
  ASSERT_EQ(AParcel_setDataPosition(wire.get(), 4), STATUS_OK);
  EXPECT_EQ(vintf.readFromParcel(wire.get()), STATUS_BAD_VALUE);
}

// The values have gaps, one is negative and they are not sorted, so walking them cannot be done by
// counting up; the order seen is that of the array below.
enum class Colour : int8_t { kRed = 1, kGreen = 5, kBlue = -2 };

}  // namespace

namespace ndk::internal {
// A specialization has to be declared in a namespace that encloses the template, so the unnamed
// namespace is closed and reopened around it. It must also come before enum_range<Colour> is first
// used.
template <>
constexpr inline std::array<Colour, 3> enum_values<Colour> = {Colour::kRed, Colour::kGreen,
                                                              Colour::kBlue};
}  // namespace ndk::internal

namespace {

TEST(NdkEnums, EnumRangeWalksEveryValueInOrder) {
  std::vector<Colour> seen;
  for (Colour c : ndk::enum_range<Colour>()) seen.push_back(c);
  EXPECT_EQ(seen, (std::vector<Colour>{Colour::kRed, Colour::kGreen, Colour::kBlue}));
}

class IWidget : public ndk::ICInterface {
 public:
  static const char* descriptor;
};
const char* IWidget::descriptor = "test.IWidget";

class Widget : public ndk::BnCInterface<IWidget> {
 protected:
  ndk::SpAIBinder createBinder() override {
    static AIBinder_Class* clazz = ndk::ICInterface::defineClass(
        IWidget::descriptor,
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
          return STATUS_UNKNOWN_TRANSACTION;
        });
    // The pointer travels as void*, so it is cast first to ICInterface*, the type it will be read
    // back as. A Widget* passed directly need not have the same address as its base.
    return ndk::SpAIBinder(AIBinder_new(clazz, static_cast<ndk::ICInterface*>(this)));
  }
};

TEST(NdkInterfaceUtils, AsInterfaceFindsTheLocalObjectAndServiceNamesJoinTheDescriptor) {
  // Made with SharedRefBase::make, since the object hands out shared pointers to itself, as
  // asInterface does here.
  std::shared_ptr<Widget> widget = ndk::SharedRefBase::make<Widget>();
  ndk::SpAIBinder binder = widget->asBinder();
  EXPECT_EQ(ndk::ICInterface::asInterface(binder.get()).get(), widget.get());
  EXPECT_EQ(ndk::ICInterface::asInterface(nullptr), nullptr);
  EXPECT_EQ(Widget::makeServiceName("default"), "test.IWidget/default");
}

TEST(NdkAutoUtils, ScopedParcelsCompareByTheParcelTheyHold) {
  ndk::ScopedAParcel a(AParcel_create());
  ndk::ScopedAParcel b(AParcel_create());
  ndk::ScopedAParcel none;
  EXPECT_TRUE(a == a);
  EXPECT_TRUE(a != b);
  // Either address may be the lower one, so the result is compared with the order of the raw
  // pointers.
  EXPECT_EQ(a < b, a.get() < b.get());
  EXPECT_TRUE(none <= a);
}

}  // namespace
