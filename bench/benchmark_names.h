// The names under which the benchmarks are registered, shared by the registrations and by the
// results table that pairs each of our figures with its baseline.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench::names {

// Cross-process calls and the raw round trip of the same bytes.
inline constexpr const char* kInitCameraHal = "ours/InitCameraHal";
inline constexpr const char* kRawInitCameraHal = "raw/InitCameraHal";
// The same two with the calling and the serving thread pinned to one CPU, the same for both
// (thread_placement.h).
inline constexpr const char* kInitCameraHalPinned = "ours/InitCameraHal_pinned";
inline constexpr const char* kRawInitCameraHalPinned = "raw/InitCameraHal_pinned";
inline constexpr const char* kSendData = "ours/SendData";  // argument: payload bytes
inline constexpr const char* kRawSendData = "raw/SendData";
inline constexpr const char* kGetData = "ours/GetData";  // argument: payload bytes
inline constexpr const char* kRawGetData = "raw/GetData";
inline constexpr const char* kStartCamera = "ours/StartCamera_1fd";
inline constexpr const char* kRawStartCamera = "raw/StartCamera_1fd";
inline constexpr const char* kCallbackNested = "ours/Callback_nested";
inline constexpr const char* kCallbackThread = "ours/Callback_service_thread";
inline constexpr const char* kRawCallback = "raw/Callback";

// The one-copy limit of GetData (argument: payload bytes): the reply's bytes copied once into
// memory both processes map, plus a small ping-pong.
inline constexpr const char* kOneCopyGetData = "onecopy/GetData";
// The floor of our GetData: the one-copy limit plus the two passes over the bytes that the
// package's own contract makes (the service's zero fill, the client's copy into the caller's
// vector), as RawShape::contract_passes.
inline constexpr const char* kFloorGetData = "floor/GetData";

// Other RPC systems serving the same calls (rpc_peers.h); GetData's argument is payload bytes.
inline constexpr const char* kCapnpSmall = "capnp/Small";
inline constexpr const char* kCapnpGetData = "capnp/GetData";
inline constexpr const char* kSdBusSmall = "sdbus/Small";
inline constexpr const char* kSdBusGetData = "sdbus/GetData";

// Many client threads on one proxy, and as many raw pairs.
inline constexpr const char* kThroughput = "ours/Throughput_InitCameraHal";
inline constexpr const char* kRawThroughput = "raw/Throughput";

// In process.
inline constexpr const char* kDirectCall = "local/DirectVirtualCall";
inline constexpr const char* kLocalTransact = "local/Transact_InitCameraHal";
inline constexpr const char* kCachedVersionLocal = "local/CachedInterfaceVersion";
inline constexpr const char* kCachedVersionRemote = "ours/CachedInterfaceVersion";

// Memory over a long run of mixed calls.
inline constexpr const char* kMemory = "ours/Memory";
inline constexpr int64_t kMemoryReferenceCalls = 10000;

// Payload sizes of the chart's SendData and GetData series; the table uses 4096 and 1000000.
inline constexpr size_t kPayloadSizes[] = {0, 64, 1024, 4096, 16384, 65536, 262144, 1000000};
inline constexpr size_t kSendDataTableBytes = 4096;
inline constexpr size_t kGetDataTableBytes = 1000000;
// The payloads the peers' table sets side by side besides the small call.
inline constexpr size_t kPeerTableBytes[] = {65536, 262144, 1000000};
inline constexpr size_t kCallbackBytes = 16;
inline constexpr int kThreadCounts[] = {1, 2, 4, 8};

}  // namespace bench::names
