// The fixture of the suites that call one echo service: the case's transport entered, the
// service started under a name of its own, its binder found.
#pragma once

#include <android/binder_auto_utils.h>
#include <gtest/gtest.h>

#include <memory>

#include "echo_process.h"
#include "transport_param.h"

namespace binder_test {

template <typename Param = Transport>
class EchoFixture : public CrossProcessTest, public testing::WithParamInterface<Param> {
 protected:
  void SetUp() override {
    enter(transportOf(this->GetParam()));
    if (IsSkipped() || HasFatalFailure()) return;
    service_ = std::make_unique<EchoProcess>(uniqueName("echo"));
    binder_ = service_->binder();
    ASSERT_NE(binder_.get(), nullptr) << "the echo service did not appear";
  }
  AIBinder* binder() { return binder_.get(); }
  EchoProcess& service() { return *service_; }

  std::unique_ptr<EchoProcess> service_;
  ndk::SpAIBinder binder_;
};

}  // namespace binder_test
