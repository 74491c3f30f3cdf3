// The choice between the socket and the driver transport. The only file outside socket/ and
// driver/ that knows both.
#include "seam/transport_selector.h"

#include <cstdlib>

#include "driver/driver_process_transport.h"
#include "socket/socket_process_transport.h"

namespace binder_host {

const std::string& selectedDevice() {
  static const std::string device = [] {
    const char* value = std::getenv("BINDER_DEVICE");
    return std::string(value != nullptr ? value : "");
  }();
  return device;
}

ProcessTransport& processTransport() {
  static ProcessTransport& chosen = selectedDevice().empty()
                                        ? socket_transport::socketProcessTransport()
                                        : driver::driverProcessTransport();
  return chosen;
}

}  // namespace binder_host
