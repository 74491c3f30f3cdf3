/*
 * Finds a service's pid by walking the registry's listing with a callback that compares names.
 */
#include "serving_pid.h"

#include "binder_platform_private.h"

namespace securecamera_cli {
namespace {

struct Search {
  const std::string* name;
  pid_t pid;
};

void match(void* context, const char* instance, pid_t pid) {
  auto* search = static_cast<Search*>(context);
  if (*search->name == instance) search->pid = pid;
}

}  // namespace

pid_t servingPid(const std::string& name) {
  // The -1 stays when no name matches; with several matches the last one wins.
  Search search{&name, -1};
  if (ABinderPlatform_listServices(match, &search) != STATUS_OK) return -1;
  return search.pid;
}

}  // namespace securecamera_cli
