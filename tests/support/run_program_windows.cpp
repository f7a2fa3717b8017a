// The Windows form of run_program_linux.cpp: CreateProcessW with pipes for the three standard
// streams, each read or written by a thread of its own, and a wait on the process with the
// next cue or the deadline as its timeout.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/sys/text_windows.h"
#include "support/run_program.h"

namespace quillmere::test {

namespace {

using Clock = std::chrono::steady_clock;

std::wstring wide(std::string_view s) { return toUtf16(s).value_or(L"\uFFFD"); }

// One argument as the C runtime's parser (CommandLineToArgvW's rules) reads it back: quoted
// when it holds a space, a tab or a quote, with a quote and the backslashes before a quote or
// the closing quote escaped.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L'"';
}

// The name of a "NAME=value" entry. Windows keeps hidden entries whose name starts with "="
// (the current folder of each drive, "=C:=C:\work").
std::wstring nameOf(const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); }

bool sameName(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment with the run's changes, as CreateProcessW takes it: the entries
// sorted by name without regard to case, each ended by a null, and one more null at the end.
std::wstring environmentBlock(const ProgramRun& run) {
  std::vector<std::wstring> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) entries.emplace_back(p);
  ::FreeEnvironmentStringsW(block);
  auto drop = [&entries](const std::wstring& name) {
    std::erase_if(entries, [&name](const std::wstring& e) { return sameName(nameOf(e), name); });
  };
  for (const std::string& name : run.unsetEnv) drop(wide(name));
  for (const std::string& e : run.env) {
    std::wstring entry = wide(e);
    drop(nameOf(entry));
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    std::wstring x = nameOf(a), y = nameOf(b);
    return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                  static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const std::wstring& e : entries) out += e + L'\0';
  return out + L'\0';
}

// The child's ends of its pipes are inheritable only while one start runs: a program started
// meanwhile on another thread would otherwise inherit them too, and this child's output would
// not end before that other program does.
std::mutex startMutex;

// A console user's Ctrl+C: CTRL_C_EVENT to every process of a console, the only way the event
// can be sent (it cannot be aimed at a process group). The child has a console of its own
// (CREATE_NO_WINDOW), which this process joins for the moment of the event; it can hold one
// console at a time, so it leaves the one it has (under CTest its output is a pipe, not that
// console). Its own share of the event is ignored. False when the child's console could not be
// joined (it is not made yet, or the child has ended).
std::mutex consoleMutex;

BOOL WINAPI ignoreInterrupt(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }

bool interrupt(DWORD pid) {
  static std::once_flag handler;
  std::call_once(handler, [] { ::SetConsoleCtrlHandler(ignoreInterrupt, TRUE); });
  std::lock_guard hold(consoleMutex);
  ::FreeConsole();
  if (!::AttachConsole(pid)) return false;
  bool sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
  ::FreeConsole();
  return sent;
}

// What the reader threads have collected, and when the first byte came.
struct Collected {
  std::mutex mu;
  std::string out, err;
  std::optional<Clock::time_point> firstOutput;
};

void readAll(HANDLE h, Collected& into, std::string Collected::*stream) {
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
    std::lock_guard hold(into.mu);
    if (!into.firstOutput) into.firstOutput = Clock::now();
    (into.*stream).append(buf, n);
  }
  ::CloseHandle(h);  // the writer is gone (ERROR_BROKEN_PIPE)
}

void writeAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    DWORD ask = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 20));
    if (!::WriteFile(h, bytes.data(), ask, &n, nullptr) || n == 0) break;  // the reader is gone
    bytes.remove_prefix(n);
  }
  ::CloseHandle(h);
}

int64_t fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

struct Pipe {
  HANDLE read = nullptr, write = nullptr;
};

Pipe makePipe() {
  Pipe p;
  if (!::CreatePipe(&p.read, &p.write, nullptr, 1 << 16)) return {};
  return p;
}

}  // namespace

ProgramResult runProgram(const ProgramRun& run) {
  ProgramResult result;
  Pipe in = makePipe(), out = makePipe(), err = makePipe();
  if (!in.read || !out.read || !err.read) {
    result.status = 127;
    result.err = "cannot make pipes: " + win32Reason(::GetLastError());
    return result;
  }
  if (run.closedOutput) {
    ::CloseHandle(out.read);
    out.read = nullptr;
  }
  std::wstring command = quoted(wide(run.program));
  for (const std::string& a : run.args) command += L" " + quoted(wide(a));
  std::wstring env = environmentBlock(run);
  std::wstring cwd = wide(run.cwd);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in.read;
  si.hStdOutput = out.write;
  si.hStdError = err.write;
  PROCESS_INFORMATION pi{};
  bool started = false;
  DWORD startError = 0;
  {
    std::lock_guard hold(startMutex);
    for (HANDLE h : {in.read, out.write, err.write}) {
      ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    started = ::CreateProcessW(wide(run.program).c_str(), command.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(),
                               cwd.empty() ? nullptr : cwd.c_str(), &si, &pi) != 0;
    startError = ::GetLastError();
    for (HANDLE h : {in.read, out.write, err.write}) ::CloseHandle(h);
  }
  if (!started) {
    for (HANDLE h : {in.write, out.read, err.read}) {
      if (h) ::CloseHandle(h);
    }
    result.status = 127;
    result.err = "cannot start " + run.program + ": " + win32Reason(startError);
    return result;
  }
  ::CloseHandle(pi.hThread);

  Collected got;
  std::vector<std::thread> threads;
  if (out.read) threads.emplace_back(readAll, out.read, std::ref(got), &Collected::out);
  threads.emplace_back(readAll, err.read, std::ref(got), &Collected::err);
  HANDLE heldInput = nullptr;
  if (run.keepInputOpen) {
    heldInput = in.write;
  } else {
    threads.emplace_back(writeAll, in.write, std::string_view(run.input));
  }

  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::milliseconds(run.deadlineMs);
  std::vector<bool> sent(run.signals.size(), false);
  std::vector<std::optional<Clock::time_point>> reached(run.signals.size());
  auto msUntil = [](Clock::time_point due) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    return static_cast<DWORD>(std::max<int64_t>(ms + 1, 0));
  };
  bool overdue = false;
  for (;;) {
    DWORD wait = msUntil(deadline);
    if (Clock::now() >= deadline) {
      ::TerminateProcess(pi.hProcess, 128 + kKill);
      overdue = true;
      break;
    }
    std::optional<Clock::time_point> firstOutput;
    std::string outSoFar;
    {
      std::lock_guard hold(got.mu);
      firstOutput = got.firstOutput;
      if (std::any_of(run.signals.begin(), run.signals.end(),
                      [](const ProgramRun::Signal& s) { return !s.afterText.empty(); })) {
        outSoFar = got.out;
      }
    }
    for (size_t i = 0; i < run.signals.size(); ++i) {
      const auto& sig = run.signals[i];
      if (sent[i]) continue;
      if (!reached[i]) {
        bool ready = (!sig.afterOutput || firstOutput) &&
                     (sig.file.empty() || fileSize(sig.file) >= sig.fileBytes) &&
                     (sig.afterText.empty() || outSoFar.find(sig.afterText) != std::string::npos);
        if (!ready) {
          wait = std::min<DWORD>(wait, 10);
          continue;
        }
        reached[i] = sig.file.empty() && sig.afterText.empty()
                         ? (sig.afterOutput ? *firstOutput : start)
                         : Clock::now();
      }
      Clock::time_point due = *reached[i] + std::chrono::milliseconds(sig.delayMs);
      if (Clock::now() < due) {
        wait = std::min(wait, msUntil(due));
        continue;
      }
      if (sig.number == kInterrupt) {
        sent[i] = interrupt(pi.dwProcessId);
        if (!sent[i]) wait = std::min<DWORD>(wait, 10);  // its console is not there yet
      } else {
        ::TerminateProcess(pi.hProcess, static_cast<UINT>(128 + sig.number));
        sent[i] = true;
      }
    }
    if (::WaitForSingleObject(pi.hProcess, wait) != WAIT_TIMEOUT) break;
  }
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  if (heldInput) ::CloseHandle(heldInput);
  for (std::thread& t : threads) t.join();
  result.status = static_cast<int>(code);
  result.out = std::move(got.out);
  result.err = std::move(got.err);
  if (overdue) result.err += "\n[killed after " + std::to_string(run.deadlineMs) + " ms]\n";
  return result;
}

int interruptedStatus() { return static_cast<int>(STATUS_CONTROL_C_EXIT); }

std::string programFile(std::string_view name) { return std::string(name) + ".exe"; }

std::string_view systemName() { return "windows/amd64"; }

std::string builtProgram() { return buildRoot() + "/quillmere.exe"; }

}  // namespace quillmere::test
