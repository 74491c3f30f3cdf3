// AStatus: what each constructor carries, and its readable description.
#include <android/binder_auto_utils.h>
#include <android/binder_status.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// One way to build a status, with the value expected from each accessor. The rows serve both the
// plain test and the one that pairs every row with every other.
struct StatusCase {
  const char* name;
  // A factory instead of a finished status, because the tests need a new one at a chosen moment,
  // such as right after a delete.
  std::function<AStatus*()> make;
  bool ok;
  binder_exception_t exception;
  // Holds a transaction error only together with EX_TRANSACTION_FAILED. Rows with another
  // exception expect STATUS_OK here although the status as a whole is not ok.
  binder_status_t status;
  // Zero also appears for statuses of other kinds, so it does not tell whether the error is
  // service-specific; the exception code does.
  int32_t serviceSpecific;
  std::string message;
  std::string description;
};

// The rows pin down the conversions between kinds. STATUS_OK and EX_NONE both collapse into a
// plain success, and EX_TRANSACTION_FAILED given as a bare exception code gets
// STATUS_FAILED_TRANSACTION as its status. A null message reads back as an empty one, and a
// service-specific description puts the code before the message, as in '42: msg'. Codes without a
// name keep their number: -5 is described as STATUS_UNKNOWN (-5).
std::vector<StatusCase> statusCases() {
  return {
      {"newOk", [] { return AStatus_newOk(); }, true, EX_NONE, STATUS_OK, 0, "", "No error"},
      {"fromStatus(OK)", [] { return AStatus_fromStatus(STATUS_OK); }, true, EX_NONE, STATUS_OK, 0,
       "", "No error"},
      {"fromStatus(DEAD_OBJECT)", [] { return AStatus_fromStatus(STATUS_DEAD_OBJECT); }, false,
       EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT, 0, "", "STATUS_DEAD_OBJECT (-32)"},
      {"fromStatus(UNEXPECTED_NULL)", [] { return AStatus_fromStatus(STATUS_UNEXPECTED_NULL); },
       false, EX_TRANSACTION_FAILED, STATUS_UNEXPECTED_NULL, 0, "",
       "STATUS_UNEXPECTED_NULL (-2147483640)"},
      {"fromStatus(unnamed)", [] { return AStatus_fromStatus(-5); }, false, EX_TRANSACTION_FAILED,
       -5, 0, "", "STATUS_UNKNOWN (-5)"},
      {"fromExceptionCode(NONE)", [] { return AStatus_fromExceptionCode(EX_NONE); }, true, EX_NONE,
       STATUS_OK, 0, "", "No error"},
      {"fromExceptionCode(SECURITY)", [] { return AStatus_fromExceptionCode(EX_SECURITY); }, false,
       EX_SECURITY, STATUS_OK, 0, "", "Status(-1, EX_SECURITY): ''"},
      {"fromExceptionCode(TRANSACTION_FAILED)",
       [] { return AStatus_fromExceptionCode(EX_TRANSACTION_FAILED); }, false,
       EX_TRANSACTION_FAILED, STATUS_FAILED_TRANSACTION, 0, "",
       "STATUS_FAILED_TRANSACTION (-2147483646)"},
      {"fromExceptionCodeWithMessage",
       [] { return AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "bad size"); }, false,
       EX_ILLEGAL_ARGUMENT, STATUS_OK, 0, "bad size",
       "Status(-3, EX_ILLEGAL_ARGUMENT): 'bad size'"},
      {"fromExceptionCodeWithMessage(null)",
       [] { return AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, nullptr); }, false,
       EX_ILLEGAL_STATE, STATUS_OK, 0, "", "Status(-5, EX_ILLEGAL_STATE): ''"},
      {"an exception code no one defined",
       [] { return AStatus_fromExceptionCodeWithMessage(-77, "odd"); }, false, -77, STATUS_OK, 0,
       "odd", "Status(-77, EX_UNKNOWN): 'odd'"},
      {"fromServiceSpecificError", [] { return AStatus_fromServiceSpecificError(42); }, false,
       EX_SERVICE_SPECIFIC, STATUS_OK, 42, "", "Status(-8, EX_SERVICE_SPECIFIC): '42: '"},
      {"fromServiceSpecificErrorWithMessage",
       [] { return AStatus_fromServiceSpecificErrorWithMessage(42, "msg"); }, false,
       EX_SERVICE_SPECIFIC, STATUS_OK, 42, "msg", "Status(-8, EX_SERVICE_SPECIFIC): '42: msg'"},
      {"service-specific 0 is still an error", [] { return AStatus_fromServiceSpecificError(0); },
       false, EX_SERVICE_SPECIFIC, STATUS_OK, 0, "", "Status(-8, EX_SERVICE_SPECIFIC): '0: '"},
  };
}

// Checks a status without taking ownership. A failed ASSERT leaves only this helper, so the caller
// still reaches its AStatus_delete.
void expectFields(const StatusCase& c, const AStatus* status) {
  ASSERT_NE(nullptr, status);
  EXPECT_EQ(c.ok, AStatus_isOk(status));
  EXPECT_EQ(c.exception, AStatus_getExceptionCode(status));
  EXPECT_EQ(c.status, AStatus_getStatus(status));
  EXPECT_EQ(c.serviceSpecific, AStatus_getServiceSpecificError(status));
  // The message is non-null even for statuses made without one; the check also guards the
  // comparison below, which would build on a null pointer.
  ASSERT_NE(nullptr, AStatus_getMessage(status));
  // With a std::string on one side this compares the text; two char pointers would be compared by
  // address.
  EXPECT_EQ(c.message, AStatus_getMessage(status));
  const char* description = AStatus_getDescription(status);
  ASSERT_NE(nullptr, description);
  EXPECT_EQ(c.description, description);
  // The description is a separate allocation owned by the caller, so deleting the status does not
  // release it.
  AStatus_deleteDescription(description);
}

TEST(Status, EachConstructorCarriesItsFields) {
  for (const StatusCase& c : statusCases()) {
    SCOPED_TRACE(c.name);
    AStatus* status = c.make();
    expectFields(c, status);
    AStatus_delete(status);
  }
}

// A thread reuses the statuses it deleted: nothing of the deleted one may show in the next.
TEST(Status, AStatusMadeRightAfterAnotherWasDeletedCarriesOnlyItsOwnFields) {
  // All ordered pairs of the 14 rows, 196 in total, including a row after itself. Order matters: a
  // leftover message shows up only when a status with a message comes before one without.
  for (const StatusCase& before : statusCases()) {
    for (const StatusCase& c : statusCases()) {
      SCOPED_TRACE(std::string(c.name) + " after " + before.name);
      // The delete must directly precede the next make on the same thread, since that is when the
      // storage can be reused.
      AStatus_delete(before.make());
      AStatus* status = c.make();
      expectFields(c, status);
      AStatus_delete(status);
    }
  }
}

TEST(Status, EveryStatusCodeHasItsNameInDescriptions) {
  const std::vector<std::pair<binder_status_t, const char*>> names = {
      {STATUS_UNKNOWN_ERROR, "STATUS_UNKNOWN_ERROR"},
      {STATUS_NO_MEMORY, "STATUS_NO_MEMORY"},
      {STATUS_INVALID_OPERATION, "STATUS_INVALID_OPERATION"},
      {STATUS_BAD_VALUE, "STATUS_BAD_VALUE"},
      {STATUS_BAD_TYPE, "STATUS_BAD_TYPE"},
      {STATUS_NAME_NOT_FOUND, "STATUS_NAME_NOT_FOUND"},
      {STATUS_PERMISSION_DENIED, "STATUS_PERMISSION_DENIED"},
      {STATUS_NO_INIT, "STATUS_NO_INIT"},
      {STATUS_ALREADY_EXISTS, "STATUS_ALREADY_EXISTS"},
      {STATUS_DEAD_OBJECT, "STATUS_DEAD_OBJECT"},
      {STATUS_FAILED_TRANSACTION, "STATUS_FAILED_TRANSACTION"},
      {STATUS_BAD_INDEX, "STATUS_BAD_INDEX"},
      {STATUS_NOT_ENOUGH_DATA, "STATUS_NOT_ENOUGH_DATA"},
      {STATUS_WOULD_BLOCK, "STATUS_WOULD_BLOCK"},
      {STATUS_TIMED_OUT, "STATUS_TIMED_OUT"},
      {STATUS_UNKNOWN_TRANSACTION, "STATUS_UNKNOWN_TRANSACTION"},
      {STATUS_FDS_NOT_ALLOWED, "STATUS_FDS_NOT_ALLOWED"},
      {STATUS_UNEXPECTED_NULL, "STATUS_UNEXPECTED_NULL"},
  };
  for (const auto& [code, name] : names) {
    ndk::ScopedAStatus status = ndk::ScopedAStatus::fromStatus(code);
    // The expected text is built from the constant itself, so STATUS_NOT_ENOUGH_DATA, which is
    // -61, must read "STATUS_NOT_ENOUGH_DATA (-61)".
    EXPECT_EQ(std::string(name) + " (" + std::to_string(code) + ")", status.getDescription());
  }
}

TEST(Status, ConstantsHaveThePlatformValues) {
  // These codes count up from the smallest 32-bit value, -2147483648. Adding 2 gives -2147483646
  // and adding 8 gives -2147483640, the numbers spelled out in the descriptions of statusCases.
  EXPECT_EQ(INT32_MIN, STATUS_UNKNOWN_ERROR);
  EXPECT_EQ(INT32_MIN + 1, STATUS_BAD_TYPE);
  EXPECT_EQ(INT32_MIN + 2, STATUS_FAILED_TRANSACTION);
  EXPECT_EQ(INT32_MIN + 7, STATUS_FDS_NOT_ALLOWED);
  EXPECT_EQ(INT32_MIN + 8, STATUS_UNEXPECTED_NULL);
  EXPECT_EQ(-61, STATUS_NOT_ENOUGH_DATA);
  EXPECT_EQ(-129, EX_TRANSACTION_FAILED);
  EXPECT_EQ(-8, EX_SERVICE_SPECIFIC);
}

// Cleanup code may call both functions without a null check; the test passes if neither call
// crashes.
TEST(Status, DeleteAndDeleteDescriptionAcceptNull) {
  AStatus_delete(nullptr);
  AStatus_deleteDescription(nullptr);
}

}  // namespace
