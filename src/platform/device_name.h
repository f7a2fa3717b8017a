#pragma once
// Whether a file name would open a device on Windows instead of a file. Catalogs are the same
// on every system, so every build refuses such names, not only the Windows one.

#include <string_view>

namespace quillmere {

// True when one "/"-separated path element names a Windows device. The element is cut at its
// first "." and trailing spaces are dropped from what remains; that rest names a device when
// it is, without regard to ASCII case, CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, COM or
// LPT followed by one of the superscript digits ¹ ² ³, CONIN$ or CONOUT$. When something was
// cut ("nul.txt", "aux .log"), the system's own test (systemCallsDevice) has the last word.
bool isDeviceName(std::string_view element);

// The operating system's own answer for a whole element whose rest names a device: on
// Windows the system's device-name test; where the system has none, true, so that a name
// some Windows version opens as a device is refused everywhere.
bool systemCallsDevice(std::string_view element);

}  // namespace quillmere
