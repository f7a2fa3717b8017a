// The Windows entry point. Windows passes the command line as UTF-16; the C runtime's narrow
// argv would carry it in the console's code page and lose every character outside it. wmain
// converts each argument to UTF-8 and hands them to the program's own main.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sys/console_windows.h"
#include "platform/sys/text_windows.h"

int main(int argc, char** argv);

int wmain(int argc, wchar_t** wargv) {
  // Before anything else: a Ctrl+C that comes before the program watches for one would meet
  // the system's default handler, which under Wine ends the process with status 0.
  quillmere::installConsoleControl();
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    // An argument that is not valid UTF-16 (an unpaired surrogate) cannot name anything the
    // program would accept; it goes on as text that no option or command matches.
    args.push_back(quillmere::toUtf8(wargv[i]).value_or("\xEF\xBF\xBD"));
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return main(argc, argv.data());
}
