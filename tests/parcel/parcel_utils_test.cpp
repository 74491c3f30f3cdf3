// The C++ parcel helpers: allocators for standard containers and typed vector, string,
// descriptor and parcelable functions.
#include <android/binder_parcel_utils.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "parcel_test_support.h"

namespace {

using parcel_test::openFdCount;
using parcel_test::parcelOf;
using parcel_test::words;

// Writes `value`, rewinds, reads it into a fresh object and compares.
template <typename T>
void expectVectorRoundTrip(const T& value) {
  ndk::ScopedAParcel parcel(AParcel_create());
  ASSERT_EQ(STATUS_OK, ndk::AParcel_writeVector(parcel.get(), value));
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
  // For an empty optional this already equals the value to be read, so there the status and the
  // consumed size below carry the check.
  T read{};
  ASSERT_EQ(STATUS_OK, ndk::AParcel_readVector(parcel.get(), &read));
  EXPECT_EQ(value, read);
  // Ending exactly at the data size shows that the read consumed everything the write produced,
  // with nothing left over for a following value to trip on.
  EXPECT_EQ(AParcel_getDataSize(parcel.get()), AParcel_getDataPosition(parcel.get()));
}

TEST(ParcelUtils, VectorsOfEveryElementTypeRoundTrip) {
  // The values sit at the edges of each type, so a lost sign or a cut-off high bit changes the
  // result.
  expectVectorRoundTrip(std::vector<int8_t>{-1, 0, 1, 127});
  expectVectorRoundTrip(std::vector<uint8_t>{0, 200, 255});
  expectVectorRoundTrip(std::vector<int32_t>{INT32_MIN, -1, 0, INT32_MAX});
  expectVectorRoundTrip(std::vector<uint32_t>{0, UINT32_MAX});
  expectVectorRoundTrip(std::vector<int64_t>{INT64_MIN, INT64_MAX});
  expectVectorRoundTrip(std::vector<uint64_t>{UINT64_MAX});
  expectVectorRoundTrip(std::vector<float>{-0.5f, 3.25f});
  expectVectorRoundTrip(std::vector<double>{1e300, -1e-300});
  expectVectorRoundTrip(std::vector<char16_t>{u'a', 0xd7ff, 0xffff});
  // std::vector<bool> packs its elements and has no plain bool array to point into, so it cannot
  // be filled through a buffer pointer like the other types.
  expectVectorRoundTrip(std::vector<bool>{true, false, true});
  // The last string is five bytes in UTF-8 but three UTF-16 units, so a mix-up of the two lengths
  // would show. The first is empty, which must not turn into null.
  expectVectorRoundTrip(std::vector<std::string>{"", "x", "\xc3\xa9t\xc3\xa9"});
  // An empty vector has length 0 and is a valid value, unlike a null one, whose length is -1.
  expectVectorRoundTrip(std::vector<int32_t>{});
}

TEST(ParcelUtils, OptionalVectorsCarryNull) {
  // The element type does not matter for a null, but each type may take its own overload, so null
  // and present values are tried for several of them.
  expectVectorRoundTrip(std::optional<std::vector<uint8_t>>());
  expectVectorRoundTrip(std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{4, 5}));
  // Named rather than a temporary: GCC 12 at -O3 wrongly warns that destroying a temporary empty
  // optional<vector<int64_t>> reads an uninitialised vector.
  const std::optional<std::vector<int64_t>> noLongs;
  // The helper deduces its type without the const, so the object it reads into can still be
  // changed.
  expectVectorRoundTrip(noLongs);
  expectVectorRoundTrip(std::optional<std::vector<bool>>(std::vector<bool>{false}));
  expectVectorRoundTrip(std::optional<std::vector<std::string>>());
  expectVectorRoundTrip(std::optional<std::vector<std::string>>(std::vector<std::string>{"a"}));
}

TEST(ParcelUtils, ARequiredVectorRefusesNullAndKeepsItsContents) {
  // A length word of -1 and nothing after it is a null array.
  ndk::ScopedAParcel parcel = parcelOf(words({-1}));
  std::vector<uint8_t> bytes = {9, 9};
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, ndk::AParcel_readVector(parcel.get(), &bytes));
  EXPECT_EQ((std::vector<uint8_t>{9, 9}), bytes);
  std::vector<std::string> strings = {"kept"};
  // The rewind makes the second read meet the same -1, whatever the refused read did to the
  // position. String vectors are checked separately because their elements are not plain numbers.
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, ndk::AParcel_readVector(parcel.get(), &strings));
  EXPECT_EQ(std::vector<std::string>{"kept"}, strings);
}

TEST(ParcelUtils, TheByteAllocatorFillsAnUnsignedByteVector) {
  ndk::ScopedAParcel parcel(AParcel_create());
  const int8_t data[] = {1, -2, 3};
  ASSERT_EQ(STATUS_OK, AParcel_writeByteArray(parcel.get(), data, 3));
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
  // Five elements are more than the three to be read, so an allocator that only grew the vector
  // would leave two stale sevens at the end.
  std::vector<uint8_t> out = {7, 7, 7, 7, 7};
  // The allocator is instantiated for int8_t, the element type of the C function, though the
  // vector holds uint8_t. The bits are kept, so -2 becomes 254.
  ASSERT_EQ(STATUS_OK, AParcel_readByteArray(parcel.get(), static_cast<void*>(&out),
                                             ndk::AParcel_stdVectorAllocator<int8_t>));
  EXPECT_EQ((std::vector<uint8_t>{1, 254, 3}), out) << "resized to exactly the length";
}

TEST(ParcelUtils, AllocatorsRefuseNullAndLeaveTheContainer) {
  std::vector<int32_t> ints = {1, 2};
  int32_t* buffer = nullptr;
  // A length of -1 announces a null array, which a plain vector cannot express, so the allocator
  // refuses it before touching the contents.
  EXPECT_FALSE(ndk::AParcel_stdVectorAllocator<int32_t>(&ints, -1, &buffer));
  EXPECT_EQ((std::vector<int32_t>{1, 2}), ints);
  EXPECT_TRUE(ndk::AParcel_stdVectorAllocator<int32_t>(&ints, 3, &buffer));
  EXPECT_EQ(3u, ints.size());
  // The reader fills the vector's own storage through this pointer, so the pointer is good only
  // until the vector is resized.
  EXPECT_EQ(ints.data(), buffer);

  std::string text = "kept";
  char* chars = nullptr;
  // A string length counts the terminator, so even an empty string has length 1. That makes 0
  // invalid here, although a vector accepts it as empty.
  for (int32_t length : {-1, 0}) {
    EXPECT_FALSE(ndk::AParcel_stdStringAllocator(&text, length, &chars));
    EXPECT_EQ("kept", text);
  }
  EXPECT_TRUE(ndk::AParcel_stdStringAllocator(&text, 3, &chars));
  EXPECT_EQ(2u, text.size()) << "the length counts the NUL";
}

TEST(ParcelUtils, StringsAndOptionalStrings) {
  ndk::ScopedAParcel parcel(AParcel_create());
  ASSERT_EQ(STATUS_OK, ndk::AParcel_writeString(parcel.get(), std::string("lens")));
  // An empty optional is written as a null string, which the reads below meet right after "lens".
  ASSERT_EQ(STATUS_OK, ndk::AParcel_writeString(parcel.get(), std::optional<std::string>()));
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
  std::string lens;
  ASSERT_EQ(STATUS_OK, ndk::AParcel_readString(parcel.get(), &lens));
  EXPECT_EQ("lens", lens);
  // Noted just before the null string, so that the refused read can be shown to leave the position
  // there.
  int32_t afterFirst = AParcel_getDataPosition(parcel.get());
  std::string required = "kept";
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, ndk::AParcel_readString(parcel.get(), &required));
  EXPECT_EQ("kept", required);
  EXPECT_EQ(afterFirst, AParcel_getDataPosition(parcel.get()));
  std::optional<std::string> optional = "set";
  // No rewind is needed, because the refused read left the position at the null string. The target
  // starts out set, so the test sees it being cleared.
  ASSERT_EQ(STATUS_OK, ndk::AParcel_readString(parcel.get(), &optional));
  EXPECT_FALSE(optional.has_value());
}

TEST(ParcelUtils, AStringArrayWithANullElementIsRefusedWhenElementsAreRequired) {
  // The 2 counts the elements. The pair 0, 0 is the empty string, its length and then its
  // terminator padded to a word, and -1 is the length of the null one.
  ndk::ScopedAParcel parcel = parcelOf(words({2, 0, 0, -1}));  // "", null
  std::vector<std::string> strings;
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, ndk::AParcel_readVector(parcel.get(), &strings));
}

TEST(ParcelUtils, DescriptorVectorsRoundTripAndOwnTheirDescriptors) {
  // Counted before the pipe is made, so the final count covers the two original descriptors as
  // well as those held by the parcel and by the vector read from it.
  int baseline = openFdCount();
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  {
    std::vector<ndk::ScopedFileDescriptor> fds;
    // From here the vector owns both pipe ends and closes them, so the raw numbers must not be
    // closed separately.
    fds.emplace_back(pipeFds[0]);
    fds.emplace_back(pipeFds[1]);
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(STATUS_OK, ndk::AParcel_writeVector(parcel.get(), fds));
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
    std::vector<ndk::ScopedFileDescriptor> read;
    ASSERT_EQ(STATUS_OK, ndk::AParcel_readVector(parcel.get(), &read));
    // An assertion, because the lines below index both elements.
    ASSERT_EQ(2u, read.size());
    // The read end and write end still form the pipe.
    ASSERT_EQ(1, write(read[1].get(), "z", 1));
    char byte = 0;
    // The byte went in through the write end read from the parcel and comes out of the original
    // read end. The `::` is needed because the local vector `read` hides the function.
    ASSERT_EQ(1, ::read(fds[0].get(), &byte, 1));
    EXPECT_EQ('z', byte);
    // The reader receives a duplicate with its own number. If both vectors held the same number,
    // each would close it.
    EXPECT_NE(fds[0].get(), read[0].get());
  }
  EXPECT_EQ(baseline, openFdCount());
}

TEST(ParcelUtils, AClosedDescriptorInARequiredVectorIsUnexpectedNull) {
  // The one element is default-constructed and holds no descriptor, so it counts as null.
  std::vector<ndk::ScopedFileDescriptor> fds(1);
  ndk::ScopedAParcel parcel(AParcel_create());
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, ndk::AParcel_writeVector(parcel.get(), fds));
  // After the count of 1, the 0 is the element's presence word, and no descriptor follows.
  ndk::ScopedAParcel nullFd = parcelOf(words({1, 0}));  // one element, null
  int baseline = openFdCount();
  std::vector<ndk::ScopedFileDescriptor> read;
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, ndk::AParcel_readVector(nullFd.get(), &read));
  // A refused read must not leave a descriptor open.
  EXPECT_EQ(baseline, openFdCount());
}

TEST(ParcelUtils, NullableDescriptorsAndBinders) {
  ndk::ScopedAParcel parcel(AParcel_create());
  ASSERT_EQ(STATUS_OK, ndk::AParcel_writeNullableParcelFileDescriptor(parcel.get(),
                                                                      ndk::ScopedFileDescriptor()));
  ASSERT_EQ(STATUS_OK, ndk::AParcel_writeNullableStrongBinder(parcel.get(), ndk::SpAIBinder()));
  // The required forms refuse at the writing side already, so a missing value is reported to the
  // sender and not first to the receiver.
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, ndk::AParcel_writeRequiredParcelFileDescriptor(
                                        parcel.get(), ndk::ScopedFileDescriptor()));
  EXPECT_EQ(STATUS_UNEXPECTED_NULL,
            ndk::AParcel_writeRequiredStrongBinder(parcel.get(), ndk::SpAIBinder()));
  // The checks that follow need only the two nulls written first, the descriptor and then the
  // binder, and must read them in that order.
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
  ndk::ScopedFileDescriptor fd;
  ASSERT_EQ(STATUS_OK, ndk::AParcel_readNullableParcelFileDescriptor(parcel.get(), &fd));
  // ScopedFileDescriptor uses -1 for holding nothing.
  EXPECT_EQ(-1, fd.get());
  ndk::SpAIBinder binder;
  ASSERT_EQ(STATUS_OK, ndk::AParcel_readNullableStrongBinder(parcel.get(), &binder));
  EXPECT_EQ(nullptr, binder.get());
  // Back to the same two nulls, which the required forms must now refuse although the nullable
  // ones accepted them.
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
  EXPECT_EQ(STATUS_UNEXPECTED_NULL,
            ndk::AParcel_readRequiredParcelFileDescriptor(parcel.get(), &fd));
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, ndk::AParcel_readRequiredStrongBinder(parcel.get(), &binder));
}

// The parcelable helpers call writeToParcel and readFromParcel on the type. Reading also needs a
// default-constructed object to fill, and the comparison operator is there for the round-trip
// check.
struct Pair {
  int32_t a = 0;
  std::string b;
  binder_status_t writeToParcel(AParcel* parcel) const {
    // The field order here must match readFromParcel, since the data carries no field names. The
    // first failure is returned and the string is then not written.
    binder_status_t status = AParcel_writeInt32(parcel, a);
    return status != STATUS_OK ? status : ndk::AParcel_writeString(parcel, b);
  }
  binder_status_t readFromParcel(const AParcel* parcel) {
    // The number is read straight into the member, so if the string read fails the object is left
    // half updated.
    binder_status_t status = AParcel_readInt32(parcel, &a);
    return status != STATUS_OK ? status : ndk::AParcel_readString(parcel, &b);
  }
  bool operator==(const Pair& other) const { return a == other.a && b == other.b; }
};

TEST(ParcelUtils, ParcelablesAndTheirVectors) {
  // The second pair holds an empty string, which must come back as empty and not be refused as
  // null.
  expectVectorRoundTrip(std::vector<Pair>{{1, "one"}, {2, ""}});
  expectVectorRoundTrip(std::optional<std::vector<Pair>>());

  ndk::ScopedAParcel parcel(AParcel_create());
  ASSERT_EQ(STATUS_OK, ndk::AParcel_writeParcelable(parcel.get(), Pair{3, "three"}));
  // This writes only a null marker after the first pair, and the last read below runs into it.
  ASSERT_EQ(STATUS_OK, ndk::AParcel_writeNullableParcelable(parcel.get(), std::optional<Pair>()));
  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
  Pair pair;
  // Reading the first pair leaves the position exactly at the null that follows, so the next read
  // needs no rewind.
  ASSERT_EQ(STATUS_OK, ndk::AParcel_readParcelable(parcel.get(), &pair));
  EXPECT_EQ((Pair{3, "three"}), pair);
  Pair required;
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, ndk::AParcel_readParcelable(parcel.get(), &required))
      << "a required parcelable refuses the null presence word";
}

}  // namespace
