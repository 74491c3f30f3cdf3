#include "result_names.h"

#include <securecamera/protocol.h>

namespace securecamera_cli {

std::string resultName(int32_t result) {
  const char* name = securecamera::cameraResultName(result);
  return name != nullptr ? name : "RESULT_" + std::to_string(result);
}

std::string describeResult(int32_t result) {
  const char* meaning = securecamera::cameraResultMeaning(result);
  return resultName(result) + " (" + std::to_string(result) +
         "): " + (meaning != nullptr ? meaning : "a code this tool does not know");
}

}  // namespace securecamera_cli
