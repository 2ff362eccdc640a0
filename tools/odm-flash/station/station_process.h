// What the station takes from the operating system: child processes whose
// output comes back through a pipe, the identity of a port's device, locks
// on its folders, and the terminal's width. One header, a POSIX and a Win32 file.
#ifndef ODM_FLASH_TOOL_STATION_PROCESS_H
#define ODM_FLASH_TOOL_STATION_PROCESS_H

#include <memory>
#include <string>
#include <vector>

namespace odmtool {

// One line a job printed, or the end of its process.
struct ChildEvent {
  int job = -1;
  bool ended = false;
  std::string line;   // without its newline
  int exitCode = -1;  // ended normally: the exit code
  int signal = 0;     // ended by a signal (Windows: an exception): its number
};

class JobRunner {
 public:
  virtual ~JobRunner() = default;
  // Starts argv (argv[0] a full path) with stdout and stderr on one pipe and
  // no terminal input, in a process group of its own, so that a Ctrl-C at
  // the terminal reaches the station alone, which decides what it means.
  // The job ends with the station, however the station ends.
  // The job's id (>= 0) and *pid, or -1 with *error.
  virtual int Start(const std::vector<std::string>& argv, long* pid, std::string* error) = 0;
  // Waits at most timeoutMs (less when a signal comes) and appends the
  // lines and ends that came. A job's end comes after its last line.
  virtual void Wait(int timeoutMs, std::vector<ChildEvent>& events) = 0;
  // Ends the job's process at once (a hung job).
  virtual void Kill(int job) = 0;
  // A termination request: the job stops as after a second Ctrl-C.
  virtual void Terminate(int job) = 0;
};

// A folder taken by this station for as long as the lock lives.
class FolderLock {
 public:
  virtual ~FolderLock() = default;
};

// Takes dir (which exists) through a lock file in it that names this
// process; null with *error naming the station that has it.
std::unique_ptr<FolderLock> LockFolder(const std::string& dir, std::string* error);

// Null where the station cannot run yet (Windows).
std::unique_ptr<JobRunner> MakeJobRunner();

// What stands behind a port now: "" while it is missing, and a text that
// changes whenever its device is made anew (a phone plugged in again).
// port: a COM port number or a device path, as on the command line.
std::string PortIdentity(const std::string& port);

// The name of a signal that ended a job ("Killed"); "" when there is none.
std::string SignalName(int signal);

// What ended a job's process abnormally, from ChildEvent::signal: "signal 9
// (Killed)" on POSIX, "exception 0xC0000005 (access violation)" on Windows,
// where an unhandled exception ends a process with the exception's code.
std::string ProcessEndText(int signal);

// Columns of the terminal on stdout; 0 when unknown.
int TerminalColumns();

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_STATION_PROCESS_H
