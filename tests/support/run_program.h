#pragma once
// Runs a built program as a child process with given arguments, environment and standard
// input, stops it on cue, and collects its output and exit status. Linux forks and signals;
// Windows starts it with CreateProcessW in a console of its own and interrupts it with a
// console Ctrl+C.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::test {

// How a test stops a running program, named by Linux's signal numbers. Windows has no signals:
// kInterrupt arrives there as a console user's Ctrl+C (CTRL_C_EVENT), the others end the
// program with TerminateProcess and the exit status 128 + the number, as on Linux.
enum Stop : int { kInterrupt = 2, kKill = 9, kTerminate = 15 };

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal number; 127 when the program did not start
  std::string out;
  std::string err;
};

struct ProgramRun {
  std::string program;
  std::vector<std::string> args;      // after the program name
  std::string input;                  // written to standard input, which is then closed
  bool keepInputOpen = false;         // leave standard input open (and empty) until the child ends
  bool closedOutput = false;          // standard output is a pipe whose reader has already gone
  std::string cwd;                    // empty: the current directory
  std::vector<std::string> env;       // "NAME=value" entries set on top of this process's own
  std::vector<std::string> unsetEnv;  // names taken out of it
  // Stops sent to the child while it runs (a Stop, or on Linux any signal number): each after
  // its delay from the start, or from the moment the child showed it reached the point: its
  // first output byte (afterOutput), the text afterText on its standard output, or the file
  // named holding at least fileBytes bytes, looked at every 10 ms. A wait for what the child
  // has done, which a busy machine cannot outrun.
  struct Signal {
    int number;
    int delayMs;
    bool afterOutput = false;
    std::string file = {};
    int64_t fileBytes = 0;
    std::string afterText = {};
  };
  std::vector<Signal> signals;
  // A child still running after this long is killed (status 128 + kKill, and a line saying so
  // on its standard error), so that a hang fails its test instead of stalling the suite.
  int deadlineMs = 120000;
};

ProgramResult runProgram(const ProgramRun& run);

// The status of a program that an interrupt ended the system's way: 128 + SIGINT on Linux,
// STATUS_CONTROL_C_EXIT on Windows.
int interruptedStatus();

// The file name of the program called name on this system ("name.exe" on Windows).
std::string programFile(std::string_view name);

// The system and architecture as the program's version line names them ("linux/amd64").
std::string_view systemName();

// The built program, the build folder and the source tree's root of this build.
std::string builtProgram();
std::string sourceRoot();
std::string buildRoot();

}  // namespace quillmere::test
