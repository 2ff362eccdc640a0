// The station's children on Windows: CreateProcess with a pipe for the
// output, every child in one Job object that ends them all when the station
// goes (however it goes), a reader thread per pipe, and one
// WaitForMultipleObjects over the readers' wake-up and the children's ends.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "port/port.h"
#include "station/station_process.h"

namespace odmtool {
namespace {

// The variable naming the event a job waits on for a termination request:
// the children have no console, so no console event can reach them.
const char kStopEventVariable[] = "ODM_FLASH_STOP_EVENT";

std::string SystemText(DWORD error) { return "error " + std::to_string(error); }

// One argument as the C runtime's parser reads it back (backslashes count
// only before a quote).
std::string Quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, '\\');
      break;
    }
    out.append(arg[i] == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    out += arg[i];
  }
  return out + "\"";
}

std::string CommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + Quote(a);
  return line;
}

class Win32JobRunner : public JobRunner {
 public:
  Win32JobRunner() {
    wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    job_ = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job_ != nullptr && !SetInformationJobObject(job_, JobObjectExtendedLimitInformation,
                                                    &limits, sizeof(limits))) {
      CloseHandle(job_);
      job_ = nullptr;
    }
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    input_ = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr);
    // A crashing job ends with its exception code instead of waiting in an
    // error dialog that nobody at a bench would answer (inherited).
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  }

  ~Win32JobRunner() override {
    for (auto& entry : jobs_) {
      TerminateProcess(entry.second->process, 1);
      if (entry.second->reader.joinable()) entry.second->reader.join();
      Close(*entry.second);
    }
    // Closing the Job object ends whatever is left in it.
    if (job_ != nullptr) CloseHandle(job_);
    if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
    if (wake_ != nullptr) CloseHandle(wake_);
  }

  int Start(const std::vector<std::string>& argv, long* pid, std::string* error) override {
    if (job_ == nullptr || wake_ == nullptr) {
      *error = "no Job object to hold the jobs";
      return -1;
    }
    int id = next_++;
    auto child = std::make_unique<Child>();
    std::string stopName =
        "Local\\odm-flash-stop-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(id);
    child->stop = CreateEventA(nullptr, TRUE, FALSE, stopName.c_str());
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    if (child->stop == nullptr || !CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
      *error = "CreatePipe: " + SystemText(GetLastError());
      Close(*child);
      return -1;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // Jobs start one at a time on this thread: the write end just made is
    // the only inheritable pipe handle at this moment, so no other child
    // holds it open after this one ends.
    bool started = Launch(argv, writeEnd, stopName, *child, error);
    CloseHandle(writeEnd);
    if (!started) {
      CloseHandle(readEnd);
      Close(*child);
      return -1;
    }
    *pid = static_cast<long>(child->pid);
    Child* raw = child.get();
    jobs_[id] = std::move(child);
    raw->reader = std::thread([this, id, raw, readEnd] { Read(id, *raw, readEnd); });
    return id;
  }

  void Wait(int timeoutMs, std::vector<ChildEvent>& events) override {
    std::vector<HANDLE> handles = {wake_};
    std::vector<int> ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A child whose output has ended is waited for by its process;
      // before that, its reader wakes this wait.
      for (const auto& entry : jobs_) {
        if (entry.second->eof && handles.size() < MAXIMUM_WAIT_OBJECTS) {
          handles.push_back(entry.second->process);
        }
      }
    }
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                           static_cast<DWORD>(timeoutMs));
    {
      // Lines and the end of the output are taken together: a job's end
      // comes after its last line.
      std::lock_guard<std::mutex> lock(mutex_);
      events.insert(events.end(), lines_.begin(), lines_.end());
      lines_.clear();
      for (const auto& entry : jobs_) {
        if (entry.second->eof) ended.push_back(entry.first);
      }
    }
    for (int id : ended) Reap(id, events);
  }

  void Kill(int job) override {
    auto it = jobs_.find(job);
    if (it != jobs_.end()) TerminateProcess(it->second->process, 1);
  }

  void Terminate(int job) override {
    auto it = jobs_.find(job);
    if (it != jobs_.end()) SetEvent(it->second->stop);
  }

 private:
  struct Child {
    HANDLE process = nullptr;
    HANDLE stop = nullptr;
    DWORD pid = 0;
    bool eof = false;  // under mutex_
    std::thread reader;
  };

  bool Launch(const std::vector<std::string>& argv, HANDLE out, const std::string& stopName,
              Child& child, std::string* error) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION info = {};
    std::string line = CommandLine(argv);
    SetEnvironmentVariableA(kStopEventVariable, stopName.c_str());
    // No console: a Ctrl-C or a closing console reaches the station alone,
    // which decides what it means for the jobs. Suspended until it is in
    // the Job object, so that nothing it starts escapes.
    BOOL created = CreateProcessA(argv[0].c_str(), &line[0], nullptr, nullptr, TRUE,
                                  CREATE_SUSPENDED | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                                  nullptr, nullptr, &startup, &info);
    DWORD lastError = GetLastError();
    SetEnvironmentVariableA(kStopEventVariable, nullptr);
    if (!created) {
      *error = "CreateProcess " + argv[0] + ": " + SystemText(lastError);
      return false;
    }
    if (!AssignProcessToJobObject(job_, info.hProcess)) {
      *error = "AssignProcessToJobObject: " + SystemText(GetLastError());
      TerminateProcess(info.hProcess, 1);
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
      return false;
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    child.process = info.hProcess;
    child.pid = info.dwProcessId;
    return true;
  }

  // The reader thread: whole lines into lines_, the rest at the end.
  void Read(int id, Child& child, HANDLE pipe) {
    std::string partial;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof(buffer), &n, nullptr) && n > 0) {
      partial.append(buffer, n);
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
        size_t stop = end > 0 && partial[end - 1] == '\r' ? end - 1 : end;
        Push(id, partial.substr(0, stop));
        partial.erase(0, end + 1);
      }
      SetEvent(wake_);
    }
    CloseHandle(pipe);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!partial.empty()) Push(id, partial);
    child.eof = true;
    SetEvent(wake_);
  }

  void Push(int id, const std::string& text) {
    ChildEvent line;
    line.job = id;
    line.line = text;
    lines_.push_back(line);
  }

  void Reap(int id, std::vector<ChildEvent>& events) {
    auto it = jobs_.find(id);
    Child& child = *it->second;
    if (WaitForSingleObject(child.process, 0) != WAIT_OBJECT_0) return;
    DWORD code = 0;
    GetExitCodeProcess(child.process, &code);
    child.reader.join();
    ChildEvent end;
    end.job = id;
    end.ended = true;
    // An unhandled exception ends a process with the exception's code.
    if (IsExceptionCode(code)) {
      end.signal = static_cast<int>(code);
    } else {
      end.exitCode = static_cast<int>(code);
    }
    events.push_back(end);
    Close(child);
    jobs_.erase(it);
  }

  static bool IsExceptionCode(DWORD code) { return code >= 0xC0000000u || code == 0x80000003u; }

  static void Close(Child& child) {
    if (child.process != nullptr) CloseHandle(child.process);
    if (child.stop != nullptr) CloseHandle(child.stop);
    child.process = nullptr;
    child.stop = nullptr;
  }

  HANDLE wake_ = nullptr;
  HANDLE job_ = nullptr;
  HANDLE input_ = INVALID_HANDLE_VALUE;
  std::mutex mutex_;
  std::vector<ChildEvent> lines_;  // under mutex_
  std::map<int, std::unique_ptr<Child>> jobs_;
  int next_ = 0;
};

}  // namespace

std::unique_ptr<JobRunner> MakeJobRunner() { return std::make_unique<Win32JobRunner>(); }

std::string PortIdentity(const std::string& port) {
  // The device the port's name stands for now: a USB phone's port is gone
  // while it is unplugged and made anew when it comes back.
  int number = ParsePortNumber(port);
  std::string name = number > 0 ? "COM" + std::to_string(number) : port;
  char target[1024] = {};
  if (QueryDosDeviceA(name.c_str(), target, sizeof(target)) != 0) return target;
  // A name the system's device map does not hold (Wine's dosdevices links)
  // is there when it opens for no access at all; held by a job, it is there
  // too.
  HANDLE probe = CreateFileA(("\\\\.\\" + name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return "present";
  }
  DWORD error = GetLastError();
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? "present" : "";
}

std::string SignalName(int) { return ""; }

std::string ProcessEndText(int signal) {
  static const struct {
    DWORD code;
    const char* name;
  } kExceptions[] = {
      {0xC0000005u, "access violation"},         {0xC000001Du, "illegal instruction"},
      {0xC0000094u, "integer division by zero"}, {0xC00000FDu, "stack overflow"},
      {0xC0000409u, "stack buffer overrun"},     {0xC0000374u, "heap corruption"},
      {0xC0000135u, "a DLL was not found"},      {0xC0000142u, "a DLL failed to initialize"},
      {0xC000013Au, "ended by Ctrl-C"},          {0x80000003u, "breakpoint"},
      {0xC0000096u, "privileged instruction"},   {0xC0000025u, "noncontinuable exception"},
  };
  DWORD code = static_cast<DWORD>(signal);
  char text[24];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(code));
  for (const auto& e : kExceptions) {
    if (e.code == code) return "exception " + std::string(text) + " (" + e.name + ")";
  }
  return "exception " + std::string(text);
}

namespace {

// The lock is the open file itself: written by this station and shared for
// reading only, so a second station's open for writing fails until this
// process ends, however it ends.
class Win32FolderLock : public FolderLock {
 public:
  explicit Win32FolderLock(HANDLE file) : file_(file) {}
  ~Win32FolderLock() override { CloseHandle(file_); }

 private:
  HANDLE file_;
};

std::string HolderPid(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "unknown";
  char text[32] = {};
  DWORD got = 0;
  ReadFile(file, text, sizeof(text) - 1, &got, nullptr);
  CloseHandle(file);
  std::string pid(text, got);
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
  return pid.empty() ? "unknown" : pid;
}

}  // namespace

std::unique_ptr<FolderLock> LockFolder(const std::string& dir, std::string* error) {
  std::string path = dir + "\\station.lock";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION) {
      *error = "the folder " + dir + " is in use by another station (pid " + HolderPid(path) +
               ", see " + path + "): give this station a --work-dir of its own";
    } else {
      *error = "cannot lock the folder " + dir + ": error " + std::to_string(code);
    }
    return nullptr;
  }
  std::string pid = std::to_string(GetCurrentProcessId()) + "\r\n";
  DWORD written = 0;
  SetEndOfFile(file);
  WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  return std::make_unique<Win32FolderLock>(file);
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace odmtool
