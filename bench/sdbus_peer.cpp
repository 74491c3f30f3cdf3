/*
 * Answers two D-Bus calls, an int32 and a run of zero bytes, over a socket with no bus daemon
 * between the ends. The serving side attaches a vtable to the bus and then alternates between
 * processing messages and waiting, until an error such as a disconnect ends the loop. The client
 * side asks for a server through the baseline link, wraps its end in a bus and makes blocking
 * calls on it. Without the library, stubs report the peer as not built and close the socket.
 */
#include <unistd.h>

#include "rpc_peers.h"

#ifdef BENCH_HAVE_SDBUS
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>

#include "baseline_link.h"
#endif

namespace bench {

#ifdef BENCH_HAVE_SDBUS

namespace {

constexpr const char* kPath = "/bench";
constexpr const char* kInterface = "org.zorva.Bench";
// The largest reply the server builds; larger requests fail.
constexpr uint32_t kMaxData = 16 * 1048576;

// The empty signature means there is nothing to read, so the reply is sent straight away.
int methodSmall(sd_bus_message* message, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(message, "i", int32_t{0});
}

// Replies with the array and then its length as an int32: a request for 5 gives five zero bytes
// and the number 5. Both appends must follow the order of the "ayi" signature in the vtable. A
// negative return makes sd-bus answer the caller with an error.
int methodGetData(sd_bus_message* message, void* userdata, sd_bus_error* error) {
  uint32_t size = 0;
  int result = sd_bus_message_read(message, "u", &size);
  if (result < 0) return result;
  auto* zeros = static_cast<std::vector<uint8_t>*>(userdata);
  if (size > kMaxData) return sd_bus_error_set_errno(error, EINVAL);
  // The buffer grows to the largest request so far and never shrinks, so repeated calls of one
  // size don't allocate it again.
  if (zeros->size() < size) zeros->resize(size);
  sd_bus_message* reply = nullptr;
  result = sd_bus_message_new_method_return(message, &reply);
  if (result >= 0) result = sd_bus_message_append_array(reply, 'y', zeros->data(), size);
  if (result >= 0) result = sd_bus_message_append(reply, "i", static_cast<int32_t>(size));
  // A null bus means the one the reply was created for.
  if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
  // Drops this function's reference on success and on failure; unref accepts null.
  sd_bus_message_unref(reply);
  return result;
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Small", "", "i", methodSmall, 0),
    SD_BUS_METHOD("GetData", "u", "ayi", methodGetData, 0),
    SD_BUS_VTABLE_END,
};

// Owns the bus, and through it the socket; the destructor flushes and closes both.
class SdBusClient final : public PeerClient {
 public:
  explicit SdBusClient(sd_bus* bus) : bus_(bus) {}
  ~SdBusClient() override { sd_bus_flush_close_unref(bus_); }

  bool small() override {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int result = sd_bus_call_method(bus_, nullptr, kPath, kInterface, "Small", &error, &reply, "");
    // Starts at -1 so that a reply that was never read can't pass for the expected 0.
    int32_t value = -1;
    if (result >= 0) result = sd_bus_message_read(reply, "i", &value);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return result >= 0 && value == 0;
  }

  bool getData(uint32_t bytes, std::vector<uint8_t>* data) override {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int result =
        sd_bus_call_method(bus_, nullptr, kPath, kInterface, "GetData", &error, &reply, "u", bytes);
    const void* array = nullptr;
    size_t size = 0;
    int32_t value = -1;
    if (result >= 0) result = sd_bus_message_read_array(reply, 'y', &array, &size);
    if (result >= 0) {
      // The array pointer refers to memory inside the reply, so the copy has to come before the
      // unref below.
      data->resize(size);
      if (size > 0) std::memcpy(data->data(), array, size);
      result = sd_bus_message_read(reply, "i", &value);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return result >= 0 && value == static_cast<int32_t>(bytes) && data->size() == bytes;
  }

 private:
  sd_bus* bus_;
};

}  // namespace

bool sdBusBuilt() {
  return true;
}

// `zeros` is handed to the vtable as userdata, so it must outlive the bus, which is released
// before this function returns.
void serveSdBus(int socket) {
  sd_bus* bus = nullptr;
  sd_id128_t id;
  std::vector<uint8_t> zeros;
  bool ready = sd_bus_new(&bus) >= 0 && sd_id128_randomize(&id) >= 0 &&
               sd_bus_set_fd(bus, socket, socket) >= 0 && sd_bus_set_server(bus, 1, id) >= 0 &&
               sd_bus_add_object_vtable(bus, nullptr, kPath, kInterface, kVtable, &zeros) >= 0 &&
               sd_bus_start(bus) >= 0;
  while (ready) {
    int result = sd_bus_process(bus, nullptr);
    if (result < 0) break;
    // A positive result means that work was done and more may be queued, so process again before
    // waiting; sleeping is right only after 0.
    if (result > 0) continue;
    if (sd_bus_wait(bus, UINT64_MAX) < 0) break;
  }
  if (bus != nullptr) {
    // The bus owns the socket once set_fd succeeded; closing it closes the socket.
    sd_bus_flush_close_unref(bus);
  } else {
    close(socket);
  }
}

std::unique_ptr<PeerClient> connectSdBus() {
  BaselineRequest request;
  request.kind = BaselineKind::kSdBus;
  int socket = openBaseline(request, -1);
  if (socket < 0) return nullptr;
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) {
    close(socket);
    return nullptr;
  }
  if (sd_bus_set_fd(bus, socket, socket) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  auto client = std::make_unique<SdBusClient>(bus);
  // The first call completes the connection handshake, so later calls don't include it. On failure
  // the client's destructor closes the bus.
  if (!client->small()) return nullptr;
  return client;
}

#else  // !BENCH_HAVE_SDBUS

bool sdBusBuilt() {
  return false;
}

std::unique_ptr<PeerClient> connectSdBus() {
  return nullptr;
}

void serveSdBus(int socket) {
  close(socket);
}

#endif

}  // namespace bench
