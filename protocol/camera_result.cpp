/*
 * Looks up the printable name and the explanation of a result code in one static table. Both
 * public functions share the same search, so a code is known to both or to neither: -4 gives
 * NO_SESSION and its sentence, -10 gives null twice.
 */
#include "camera_result.h"

namespace securecamera {

namespace {

struct ResultInfo {
  CameraResult code;
  const char* name;
  const char* meaning;
};

// A new enumerator needs a row here, or both lookups return null for it.
constexpr ResultInfo kResults[] = {
    {CameraResult::kOk, "OK", "done"},
    {CameraResult::kWrongState, "WRONG_STATE", "not allowed in the camera's current state"},
    {CameraResult::kBadArgument, "BAD_ARGUMENT", "value or data out of range"},
    {CameraResult::kBadHandle, "BAD_HANDLE",
     "the handle's descriptor is missing, cannot be mapped, is too small or is not sealed"},
    {CameraResult::kNoSession, "NO_SESSION", "the calling process has no session"},
    {CameraResult::kSessionExists, "SESSION_EXISTS", "the calling process already has a session"},
    {CameraResult::kTooManySessions, "TOO_MANY_SESSIONS", "the service accepts no more sessions"},
    {CameraResult::kUnknownCommand, "UNKNOWN_COMMAND", "value names no command"},
    {CameraResult::kNoFrame, "NO_FRAME", "the stream has not produced a frame yet"},
    {CameraResult::kNoResources, "NO_RESOURCES", "the service ran out of threads or memory"},
};

// Takes a plain integer, so a code that matches no enumerator can be looked up too; the result
// points into static data and stays valid.
const ResultInfo* find(int32_t code) {
  for (const ResultInfo& info : kResults) {
    if (toInt(info.code) == code) return &info;
  }
  return nullptr;
}

}  // namespace

const char* cameraResultName(int32_t code) {
  const ResultInfo* info = find(code);
  return info == nullptr ? nullptr : info->name;
}

const char* cameraResultMeaning(int32_t code) {
  const ResultInfo* info = find(code);
  return info == nullptr ? nullptr : info->meaning;
}

}  // namespace securecamera
