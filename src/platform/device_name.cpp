/*
 * Tests a path element in order of cost: first letter, length, then an upper-cased comparison, so
 * systemCallsDevice is asked only about a match that had something cut off.
 */
#include "platform/device_name.h"

#include <string>

#include "base/ascii.h"
#include "base/text.h"

namespace quillmere {

bool isDeviceName(std::string_view element) {
  // Every device name starts with one of these letters; most elements end here.
  switch (element.empty() ? 0 : element[0] | 0x20) {
    case 'a':
    case 'c':
    case 'l':
    case 'n':
    case 'p': break;
    default: return false;
  }
  std::string_view rest = element.substr(0, element.find('.'));
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  if (rest.size() > 7) return false;  // CONOUT$ is the longest
  std::string upper = upperAscii(rest);
  bool device = upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" ||
                upper == "CONIN$" || upper == "CONOUT$";
  if (!device && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
    // Plain "COM" leaves this empty and is no device; the superscripts take two bytes each in
    // UTF-8, so they are compared as strings.
    std::string_view digit = std::string_view(upper).substr(3);
    device = (digit.size() == 1 && isAsciiDigit(digit[0]) && digit[0] != '0') ||
             digit == "\u00b9" || digit == "\u00b2" || digit == "\u00b3";
  }
  if (!device) return false;
  // Equal sizes mean nothing was cut: "nul" is refused outright, while "nul.txt" (3 against 7)
  // goes to the system's test.
  return rest.size() == element.size() || systemCallsDevice(element);
}

}  // namespace quillmere
