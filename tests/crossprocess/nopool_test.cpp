// A client that never started a thread pool: calls back into it from inside its own call are
// served on its waiting thread; calls from a service thread wait until the pool starts.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <gtest/gtest.h>

#include "echo_client.h"
#include "echo_process.h"
#include "process_counts.h"
#include "transport_param.h"

namespace binder_test {
namespace {

class NoPoolTest : public TransportTest {};

TEST_P(NoPoolTest, CallbacksWithoutAThreadPool) {
  ASSERT_FALSE(ABinderProcess_isThreadPoolStarted());
  EchoProcess service(uniqueName("nopool"));
  ndk::SpAIBinder binder = service.binder();
  ASSERT_NE(binder.get(), nullptr);
  auto state = std::make_shared<CallbackState>();
  ndk::SpAIBinder callback = newCallback(state);

  // Nested inside the call: served by this very thread.
  int32_t sum = 0;
  ASSERT_EQ(STATUS_OK, call(
                           binder.get(), kCallBack,
                           [&](AParcel* in) {
                             AParcel_writeStrongBinder(in, callback.get());
                             return AParcel_writeInt32(in, 4);
                           },
                           [&](const AParcel* out) { return AParcel_readInt32(out, &sum); }));
  EXPECT_EQ(12, sum);
  EXPECT_EQ(4, state->events.load());

  // From a service thread: nobody here serves it until the pool starts.
  ASSERT_EQ(STATUS_OK, call(binder.get(), kCallBackLater, [&](AParcel* in) {
              AParcel_writeStrongBinder(in, callback.get());
              return AParcel_writeInt32(in, 2);
            }));
  EXPECT_FALSE(
      eventually([&] { return state->events.load() > 4; }, std::chrono::milliseconds(200)));
  ASSERT_TRUE(ABinderProcess_setThreadPoolMaxThreadCount(2));
  ABinderProcess_startThreadPool();
  EXPECT_TRUE(ABinderProcess_isThreadPoolStarted());
  EXPECT_FALSE(ABinderProcess_setThreadPoolMaxThreadCount(3));
  EXPECT_TRUE(eventually([&] { return state->events.load() == 6; }));
}

INSTANTIATE_TRANSPORT_SUITE(NoPoolTest);

}  // namespace
}  // namespace binder_test
