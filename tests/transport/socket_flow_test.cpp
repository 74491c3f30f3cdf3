// Flow control of the socket transport: a receiver's queue of one-way calls is bounded, and a
// sender of more large one-way calls than it holds waits until the receiver catches up; none is
// refused or lost. (The kernel driver instead refuses a one-way call while the receiver's space
// for them is full.)
#include <android/binder_auto_utils.h>
#include <gtest/gtest.h>

#include <vector>

#include "echo_client.h"
#include "echo_process.h"
#include "process_counts.h"
#include "transport_param.h"

namespace binder_test {
namespace {

class SocketTransportFlow : public SocketTransportTest {};

TEST_F(SocketTransportFlow, ASenderOfLargeOneWayCallsIsHeldBackNotRefused) {
  EchoProcess service(uniqueName("flow"));
  ndk::SpAIBinder binder = service.binder();
  ASSERT_NE(binder.get(), nullptr);
  constexpr int kCount = 40;  // 40 x 500000 bytes: far more than the receiver queues
  int sent = 0;
  ASSERT_EQ(STATUS_OK, sendOneways(binder.get(), kCount, 500000, &sent)) << "after " << sent;
  std::vector<int32_t> record;
  EXPECT_TRUE(eventually(
      [&] { return fetchRecord(binder.get(), &record) == STATUS_OK && record.size() == kCount; }));
  for (int i = 0; i < static_cast<int>(record.size()); ++i) ASSERT_EQ(i, record[i]);
}

}  // namespace
}  // namespace binder_test
