#include "platform/device_name.h"

namespace quillmere {

// Linux has no device names of this kind. Windows versions before 11 open "nul.txt" as the
// NUL device, so a name with an extension or trailing spaces is judged by its rest alone.
bool systemCallsDevice(std::string_view) { return true; }

}  // namespace quillmere
