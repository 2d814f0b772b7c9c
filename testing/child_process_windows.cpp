// Second processes on Windows: CreateProcess, and pipes for standard input and output.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "testing/child_process.hpp"

namespace korva::testing {

namespace {

// One word of a command line, quoted so that the C runtime's parsing gives it back.
void appendQuoted(std::string& line, const std::string& word) {
  if (!line.empty()) line += ' ';
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) {
    line += word;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, '\\');  // before the closing quote
  line += '"';
}

std::string commandLineOf(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) appendQuoted(line, w);
  return line;
}

// Words are UTF-8; a program is started with the wide command line, as a shell starts it.
std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

HANDLE inheritable(HANDLE h) {
  if (h && h != INVALID_HANDLE_VALUE) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return h;
}

constexpr int kStartAttempts = 10;

// The code of a process ended from outside, as an interrupted process ends.
constexpr UINT kInterrupted = 0xC000013A;

// Starts `words` with the given standard handles, which are made inheritable; the
// pipes' other ends never are, so no child holds a pipe that is not its own.
HANDLE start(const std::vector<std::string>& words, HANDLE input, HANDLE output, HANDLE errors,
             const char* cwd) {
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable(input);
  startup.hStdOutput = inheritable(output);
  startup.hStdError = inheritable(errors);
  PROCESS_INFORMATION process;
  std::wstring line = wide(commandLineOf(words));
  const std::wstring program = wide(words[0]);
  const std::wstring directory = cwd ? wide(cwd) : std::wstring();
  std::fflush(nullptr);
  // Under load Wine now and then fails to start a process (error 1359, an internal
  // error); nothing has run then, so starting it again is safe.
  for (int attempt = 1;; ++attempt) {
    if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         cwd ? directory.c_str() : nullptr, &startup, &process))
      break;
    if (attempt == kStartAttempts) return nullptr;
    ::Sleep(50);
  }
  ::CloseHandle(process.hThread);
  return process.hProcess;
}

std::string hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

// NUL, or the file `path` names, as a child's standard input.
HANDLE inputFrom(const std::string& path = "") {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  return ::CreateFileW(path.empty() ? L"NUL" : wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &sa, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

std::string testBinary() {
  char buffer[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  if (n == 0 || n >= sizeof buffer) std::abort();
  return std::string(buffer, n);
}

ChildId spawnChild(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> words = {testBinary(), childFlag(), name};
  words.insert(words.end(), args.begin(), args.end());
  HANDLE input = inputFrom();
  HANDLE process =
      start(words, input, ::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE), nullptr);
  ::CloseHandle(input);
  return process ? reinterpret_cast<ChildId>(process) : -1;
}

namespace {

// The exit code of a process that has ended, or 0xFFFFFFFF when it cannot be had.
DWORD waitForExitCode(HANDLE process) {
  DWORD code = 0;
  const bool done = ::WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  return done ? code : 0xFFFFFFFFu;
}

// A crash ends a process with an exception code (0xC0000005 and the like).
int statusOf(DWORD code) { return code < 0xC0000000u ? static_cast<int>(code) : -1; }

}  // namespace

int waitChild(ChildId child) {
  if (child == -1) return -1;
  return statusOf(waitForExitCode(reinterpret_cast<HANDLE>(child)));
}

int waitChild(ChildId child, int seconds) {
  if (child == -1) return -1;
  HANDLE process = reinterpret_cast<HANDLE>(child);
  if (::WaitForSingleObject(process, static_cast<DWORD>(seconds) * 1000) == WAIT_TIMEOUT) {
    ::TerminateProcess(process, kInterrupted);
    waitChild(child);
    return -1;
  }
  return waitChild(child);
}

void endChild(ChildId child, int) {
  if (child != -1) ::TerminateProcess(reinterpret_cast<HANDLE>(child), kInterrupted);
}

void dieNow() {
  ::TerminateProcess(::GetCurrentProcess(), 0xC0000409);  // as a process ends that failed fast
  std::abort();
}

namespace {

// Reads a pipe to its end.
std::string readAll(HANDLE pipe) {
  std::string all;
  char buffer[4096];
  DWORD n;
  while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) all.append(buffer, n);
  return all;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& command, const std::string& cwd, bool,
                         const std::string& inputPath) {
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!::CreatePipe(&outRead, &outWrite, nullptr, 0)) return {};
  if (!::CreatePipe(&errRead, &errWrite, nullptr, 0)) {
    ::CloseHandle(outRead);
    ::CloseHandle(outWrite);
    return {};
  }
  HANDLE input = inputFrom(inputPath);
  HANDLE process = start(command, input, outWrite, errWrite, cwd.c_str());
  const DWORD startError = ::GetLastError();
  ::CloseHandle(input);
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  ProgramResult result;
  if (process) {
    // Both pipes are read as they fill, so that neither side waits on the other.
    std::thread errors([&] { result.errors = readAll(errRead); });
    result.output = readAll(outRead);
    errors.join();
    const DWORD code = waitForExitCode(process);
    result.status = statusOf(code);
    // A crash says nothing on standard error: its code tells what it was.
    if (result.status == -1) result.errors += "ended with code " + hex(code) + "\n";
  } else {
    result.errors = "could not be started: error " + std::to_string(startError) + "\n";
  }
  ::CloseHandle(outRead);
  ::CloseHandle(errRead);
  return result;
}

HelperProcess::HelperProcess(const std::vector<std::string>& launcher) {
  HANDLE downRead, downWrite, upRead, upWrite;
  if (!::CreatePipe(&downRead, &downWrite, nullptr, 0) || !::CreatePipe(&upRead, &upWrite, nullptr, 0)) std::abort();
  std::vector<std::string> words = launcher;
  words.insert(words.end(), {childFlag(), "helper"});
  HANDLE process = start(words, downRead, upWrite, ::GetStdHandle(STD_ERROR_HANDLE), nullptr);
  ::CloseHandle(downRead);
  ::CloseHandle(upWrite);
  child_ = process ? reinterpret_cast<ChildId>(process) : -1;
  toChild_ = reinterpret_cast<std::intptr_t>(downWrite);
  fromChild_ = reinterpret_cast<std::intptr_t>(upRead);
}

HelperProcess::~HelperProcess() {
  command("quit");
  ::CloseHandle(reinterpret_cast<HANDLE>(toChild_));
  ::CloseHandle(reinterpret_cast<HANDLE>(fromChild_));
  waitChild(child_);
}

bool HelperProcess::send(const std::string& line) {
  const std::string sent = line + "\n";
  DWORD n = 0;
  return ::WriteFile(reinterpret_cast<HANDLE>(toChild_), sent.data(), static_cast<DWORD>(sent.size()), &n,
                     nullptr) &&
         n == sent.size();
}

std::string HelperProcess::reply() {
  std::string reply;
  char c;
  DWORD n;
  while (::ReadFile(reinterpret_cast<HANDLE>(fromChild_), &c, 1, &n, nullptr) && n == 1) {
    if (c == '\n') return reply;
    reply += c;
  }
  return reply.empty() ? "dead" : reply;
}

}  // namespace korva::testing
