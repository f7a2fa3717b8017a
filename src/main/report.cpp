#include "main/report.h"

namespace quillmere {

Error planCommand(const PlanRequest& request) {
  return Error::msg(request.command + " is not built yet");
}

}  // namespace quillmere
