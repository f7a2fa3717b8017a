#pragma once
// Runs a built program as a child process with given arguments and standard input, and
// collects its output and exit status.

#include <string>
#include <vector>

namespace quillmere::test {

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

struct ProgramRun {
  std::string program;
  std::vector<std::string> args;  // after the program name
  std::string input;              // written to standard input, which is then closed
  bool keepInputOpen = false;     // leave standard input open (and empty) until the child ends
  std::string cwd;                // empty: the current directory
  std::vector<std::string> env;   // extra "NAME=value" entries on top of the environment
  // Signals sent to the child while it runs: each after its delay from the start (or from the
  // first output byte when afterOutput is set, or from the moment the file named holds at
  // least fileBytes bytes, looked at every 10 ms: a wait for what the child has done, which a
  // busy machine cannot outrun).
  struct Signal {
    int number;
    int delayMs;
    bool afterOutput = false;
    std::string file = {};
    int64_t fileBytes = 0;
  };
  std::vector<Signal> signals;
};

ProgramResult runProgram(const ProgramRun& run);

// The built program, the build folder and the source tree's root of this build.
std::string builtProgram();
std::string sourceRoot();
std::string buildRoot();

}  // namespace quillmere::test
