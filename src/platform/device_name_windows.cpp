#include "platform/device_name.h"

#include <windows.h>

#include "platform/sys/text_windows.h"

extern "C" ULONG NTAPI RtlIsDosDeviceName_U(PCWSTR name);

namespace quillmere {

// The system's own test: non-zero when Win32 would open the name as a DOS device. A name that
// cannot be converted cannot be looked up either, so it counts as a device and is refused.
bool systemCallsDevice(std::string_view element) {
  std::optional<std::wstring> wide = toUtf16(element);
  return !wide || ::RtlIsDosDeviceName_U(wide->c_str()) != 0;
}

}  // namespace quillmere
