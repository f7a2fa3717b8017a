#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace quillmere {

class LineReader;

// The command interpreter: recognises the command, loads the catalog, answers help, list and
// version, checks the options and hands plan, fetch, verify and the paper commands on.
// args are the arguments after the program name. Success after help, a finished command and a
// cancelled confirmation; otherwise the error that ends the program.
Error run(const Context& root, const std::vector<std::string>& args, LineReader& reader);

}  // namespace quillmere
