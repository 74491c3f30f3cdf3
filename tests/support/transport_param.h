// The transport parameter of the cross-process suites. Every case that holds for binder in
// general is written once, as a suite parameterised by Transport, and instantiated for both:
//
//   class EchoTest : public binder_test::TransportTest {};
//   TEST_P(EchoTest, ...) { ... }
//   INSTANTIATE_TRANSPORT_SUITE(EchoTest);          // Binder/EchoTest.<case>/Sockets, .../Driver
//
// libbinder_ndk.so picks its transport once per process, from BINDER_DEVICE, so one test
// process runs the instances of one transport and skips the others, saying why:
//   Sockets  runs where BINDER_DEVICE is unset, each case in a private service directory of its
//            own (BINDER_SERVICE_DIR, inherited by the processes the case starts);
//   Driver   runs where BINDER_DEVICE names a binder device with binder-servicemanager serving
//            it (tools/vm/driver-tests.sh sets that up in a VM); service names there are global,
//            so cases take theirs from uniqueName().
// Cases true of one transport only derive from SocketTransportTest or DriverTransportTest and
// say so in their names.
//
// Threads: the test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "temp_dir.h"

namespace binder_test {

enum class Transport { kSockets, kDriver };

const char* transportName(Transport transport);  // "Sockets", "Driver"
void PrintTo(Transport transport, std::ostream* out);

// The transport libbinder_ndk.so uses in this process.
Transport processTransport();

// A service name no other case uses, in this process or another: "<stem>/<pid>.<n>".
std::string uniqueName(const std::string& stem);

// The base of every cross-process fixture. enter() prepares the process for a transport or
// skips the case; a fixture's SetUp calls it first and returns if IsSkipped().
class CrossProcessTest : public testing::Test {
 protected:
  void enter(Transport transport);

  Transport transport() const { return transport_; }
  // The private service directory of a case over sockets; empty over the driver.
  std::string serviceDir() const { return dir_ != nullptr ? dir_->path() : std::string(); }

 private:
  Transport transport_ = Transport::kSockets;
  std::unique_ptr<TempDir> dir_;
};

// A suite whose only parameter is the transport.
class TransportTest : public CrossProcessTest, public testing::WithParamInterface<Transport> {
 protected:
  void SetUp() override { enter(GetParam()); }
};

// Cases about what only one transport has.
class SocketTransportTest : public CrossProcessTest {
 protected:
  void SetUp() override { enter(Transport::kSockets); }
};
class DriverTransportTest : public CrossProcessTest {
 protected:
  void SetUp() override { enter(Transport::kDriver); }
};

// The transport of a suite's parameter: the parameter itself, or the first of a tuple.
inline Transport transportOf(Transport param) {
  return param;
}
template <typename T>
Transport transportOf(const std::tuple<Transport, T>& param) {
  return std::get<0>(param);
}

// A test name made of `text`: letters and digits kept, anything else as '_'.
std::string nameOf(const std::string& text);

// Names instances "<transport>" or, for a std::tuple<Transport, T> parameter,
// "<transport>_<T as gtest prints it>".
struct TransportCaseName {
  std::string operator()(const testing::TestParamInfo<Transport>& info) const {
    return transportName(info.param);
  }
  template <typename T>
  std::string operator()(const testing::TestParamInfo<std::tuple<Transport, T>>& info) const {
    return std::string(transportName(std::get<0>(info.param))) + "_" +
           nameOf(testing::PrintToString(std::get<1>(info.param)));
  }
};

#define BINDER_TEST_TRANSPORTS \
  ::testing::Values(::binder_test::Transport::kSockets, ::binder_test::Transport::kDriver)

// Instantiates `suite` (parameter: Transport) once per transport.
#define INSTANTIATE_TRANSPORT_SUITE(suite)                        \
  INSTANTIATE_TEST_SUITE_P(Binder, suite, BINDER_TEST_TRANSPORTS, \
                           ::binder_test::TransportCaseName())

// Instantiates `suite` (parameter: std::tuple<Transport, T>) for each transport and each of
// `cases` (a gtest generator of T, e.g. testing::Values(...)).
#define INSTANTIATE_TRANSPORT_SUITE_WITH(suite, cases)                                       \
  INSTANTIATE_TEST_SUITE_P(Binder, suite, ::testing::Combine(BINDER_TEST_TRANSPORTS, cases), \
                           ::binder_test::TransportCaseName())

}  // namespace binder_test
