// The built odm-flash program against the virtual phone: exit codes, JSON
// Lines, pre-flight refusals, ports, a lost terminal or reader, Ctrl-C, and
// the demo. The shipped library's fixed waits are compressed with
// faketime, from outside.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "image_gen/image_gen.h"
#include "image_set/image_set.h"
#include "output/json_lines.h"
#include "serve/phone_sim.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace {

const std::string kTool = std::string(ODM_BINARY_DIR) + "/tools/odm-flash/odm-flash";
// Debian's libfaketime preloaded directly: the faketime wrapper would stand
// between the test and the tool as a parent that dies on SIGINT.
const std::string kFast = "LD_PRELOAD=" ODM_FAKETIME_LIBRARY " FAKETIME='+0 x20' ";

// A child started through the shell, with its stdout and stderr joined on one pipe. A failed pipe
// leaves both fields at -1.
struct Spawned {
  pid_t pid = -1;
  int output = -1;  // read end of the tool's stdout and stderr
};

// The command is run as `sh -c "exec env ..."`. The leading VAR=value words become the tool's
// environment, and each exec replaces its process in turn. The returned pid is therefore the tool
// itself, so a kill() from a test reaches the tool and not a shell between them.
Spawned Spawn(const std::string& command) {
  int pipeFds[2];
  // When no pipe can be made, the default Spawned with pid -1 and output -1 is returned.
  if (pipe(pipeFds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // Both streams go into the one pipe, so warnings and status lines reach the test in the order
    // the tool wrote them.
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    // The 127 below is the shell's usual status for a command that could not be run, and the
    // parent sees it only if execl itself fails.
    execl("/bin/sh", "sh", "-c", ("exec env " + command).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop its copy of the write end; otherwise read() never returns 0 after the
  // tool exits, and Finish would block for ever.
  close(pipeFds[1]);
  return {pid, pipeFds[0]};
}

// Reads the output into `output` until it holds text (the tool has got that
// far: its first status line shows its Ctrl-C handling is in place); false
// at the end of the output or after 60 s.
bool ReadUntil(Spawned& s, std::string& output, const std::string& text) {
  // The steady clock counts the 60 s deadline; faketime is only preloaded into the child, so this
  // wait is never compressed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (output.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd fd = {s.output, POLLIN, 0};
    // A 100 ms poll rechecks the deadline about ten times a second; a timeout or an interrupted
    // poll just loops.
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(s.output, buffer, sizeof(buffer));
    // A read of 0 means every writer closed, for example when the tool exited before printing the
    // text; that, like a read error, gives false.
    if (n <= 0) return false;
    output.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Reads the output to its end and reaps the process; the exit code.
int Finish(Spawned& s, std::string& output) {
  char buffer[4096];
  // This loop blocks until end of file, which comes once the tool and any child holding the pipe
  // have exited.
  for (ssize_t n; (n = read(s.output, buffer, sizeof(buffer))) > 0;) output.append(buffer, n);
  close(s.output);
  int status = 0;
  // Reaping comes after draining: a tool blocked on a full pipe would never exit, and waitpid
  // would hang.
  waitpid(s.pid, &status, 0);
  // A death by signal gives -1, so a test expecting 130 only passes when the tool itself exits
  // with 130.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets a fresh TempDir, used both as the virtual phone's link folder and for its own
// files.
class ToolTest : public testing::Test {
 protected:
  // The phone is on port 5 with a refurbish count of 2, so one finished refurbish job leaves 3, as
  // the tests check. EXPECT is used rather than ASSERT because this method returns a value; the
  // phone is returned even when Start failed.
  std::unique_ptr<phonesim::PhoneSim> StartPhone(const std::vector<phonesim::FaultRule>& faults) {
    phonesim::PhoneOptions options;
    options.linkDirs = {dir_.path().string()};
    options.portNumber = 5;
    options.refurbishCount = 2;
    options.faults = faults;
    auto phone = std::make_unique<phonesim::PhoneSim>(options);
    std::string error;
    EXPECT_TRUE(phone->Start(&error)) << error;
    return phone;
  }
  // The environment prefix that makes a port number such as 5 resolve inside dir_; the refusal
  // messages show it as dir_/com9 for port 9. The trailing space lets kFast follow directly.
  std::string PortDir() const {
    return "ODM_FLASH_PORT_DIR=" + ShellQuote(dir_.path().string()) + " ";
  }
  TempDir dir_;
};

// The port is given by its device path here rather than by number.
TEST_F(ToolTest, RefurbishJobThroughADevicePathEndsWithStatusZero) {
  auto phone = StartPhone({});
  RunResult run = RunCommand(kFast + kTool + " flash --mode refurbish --json --port " +
                             ShellQuote(phone->DevicePath()) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("\"stage\":10,\"stage_name\":\"Restarting phone\""), std::string::npos);
  EXPECT_NE(run.output.find("\"success\":true,\"message\":\"Refurbish was completed "
                            "successfully !!!\""),
            std::string::npos)
      << run.output;
  phone->Stop();
  // Stop comes before Snapshot so the count is read once the phone is no longer serving; it must
  // have gone from 2 to 3.
  EXPECT_EQ(phone->Snapshot().refurbishCount, 3u);
}

// The phone is given a fault rule on DIAG_ZAN_CMD_F. A job failure must exit 1, unlike the
// refusals of the pre-flight check, which exit 2.
TEST_F(ToolTest, AFailedJobExitsWithOneAndTheLibrarysMessage) {
  phonesim::FaultRule rule;
  std::string error;
  ASSERT_TRUE(phonesim::FaultRule::Parse("DIAG_ZAN_CMD_F=none", &rule, &error)) << error;
  auto phone = StartPhone({rule});
  // No --loader-dir or --image is given here; the job is selected by --mode 2 alone.
  RunResult run = RunCommand(PortDir() + kFast + kTool + " flash --port 5 --mode 2 2>&1");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("FAILED: [171_an error occurred during the DIAG_ZAN_CMD_F "
                            "processing of the request]"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Log file: none"), std::string::npos) << run.output;
  // The troubleshooting entry under the message: the phone is flashed, only
  // the count is missing.
  EXPECT_NE(run.output.find("Next step: Do not flash again."), std::string::npos) << run.output;
}

// The declaration lets the next test use the helper defined further down; that test ignores the
// line number it returns.
int WriteDamagedSet(const std::string& dir);

TEST_F(ToolTest, APortLostDuringTheJobIsCheckedAgainAtTheEnd) {
  // The cable is pulled right after the switch to download mode and stays
  // out: the job cannot reopen the port.
  phonesim::FaultRule rule;
  std::string error;
  ASSERT_TRUE(phonesim::FaultRule::Parse("DIAG_DLOAD_F=hangup:100:600000", &rule, &error));
  auto phone = StartPhone({rule});
  WriteDamagedSet(dir_.file("set"));  // forced: the set does not matter here
  RunResult run =
      RunCommand(PortDir() + kFast + kTool + " flash --port 5 --loader-dir " + dir_.file("set") +
                 " --image " + dir_.file("set/key2.hex") + " --force 2>&1");
  // After the failure the tool looks at the port again and reports what it finds, here that com5
  // in dir_ is gone.
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("FAILED: [COM5 port is not valid]"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("The port now: no such port: " + dir_.file("com5")), std::string::npos)
      << run.output;
}

// Every case must be refused before any job starts, with exit 2 and its reason in the output.
TEST_F(ToolTest, RefusesAtOnceWhatTheJobWouldRefuse) {
  WriteFile(dir_.file("image.hex"), "*KEY2\n;01\n:00000001FF\n");
  WriteFile(dir_.file("plain-file"), "not a tty");
  ASSERT_EQ(mkfifo(dir_.file("fifo.hex").c_str(), 0600), 0);  // must not hang the check
  struct Case {
    std::string args;
    std::string why;
  } cases[] = {
      {"--port 9 --mode 2", "no such port: " + dir_.file("com9") + " does not exist"},
      {"--port /dev/nonexistent-tty --mode 2", "no such port: /dev/nonexistent-tty"},
      {"--port " + dir_.file("plain-file") + " --mode 2", "is not a serial line"},
      {"--port 9 --loader-dir " + dir_.path().string() + " --image " + dir_.file("none.hex"),
       "cannot be opened"},
      {"--port 9 --loader-dir " + dir_.path().string() + " --image " + dir_.file("image.hex"),
       "QCSBL header section is missing"},
      {"--port 9 --loader-dir " + dir_.path().string() + " --image " + dir_.file("fifo.hex"),
       "is a FIFO (named pipe), not a regular file"},
      // The library would wait on a FIFO for ever: not even --force sends it.
      {"--port 9 --force --loader-dir " + dir_.path().string() + " --image " +
           dir_.file("fifo.hex"),
       "is a FIFO (named pipe), not a regular file"},
      {"--port 9 --mode 2 --lib " + dir_.file("missing.so"), "cannot load"},
      {"--port 9 --mode 5", "--mode"},
      {"--port 9 --help-me", "--help-me"},
  };
  // Refusals come before any wait, so these runs need no faketime.
  for (const Case& c : cases) {
    RunResult run = RunCommand(PortDir() + kTool + " flash " + c.args + " 2>&1");
    EXPECT_EQ(run.status, 2) << c.args << "\n" << run.output;
    EXPECT_NE(run.output.find(c.why), std::string::npos) << c.args << "\n" << run.output;
  }
}

// The set of the demo, with one record checksum broken in the middle of
// the AMSS section; its line number.
int WriteDamagedSet(const std::string& dir) {
  std::string error;
  // The set is written with the same generator the demo uses.
  EXPECT_TRUE(phonesim::WriteImageSet(phonesim::MakeImageSet(4, {}), dir, &error)) << error;
  std::string text = ReadFile(dir + "/key2.hex");
  size_t amss = text.find(";07");
  // The search for the next record start begins halfway between the AMSS marker and the file's
  // end; the +1 lands on the ':'. For example, with the marker at 1000 and a file size of 3000,
  // the search starts at 2000.
  size_t middle = text.find("\n:", amss + (text.size() - amss) / 2) + 1;
  // The record may end in CR or LF, so files with CRLF line ends are damaged in the same place.
  size_t end = text.find_first_of("\r\n", middle);
  // Only the checksum's last hex digit changes, between 0 and 1 (any other digit becomes 0), so
  // that record's checksum is certainly wrong.
  text[end - 1] = text[end - 1] == '0' ? '1' : '0';  // the checksum's last digit
  WriteFile(dir + "/key2.hex", text);
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + middle, '\n'));
}

TEST_F(ToolTest, ADamagedSetIsRefusedBeforeThePortAndFlashedWithForce) {
  auto phone = StartPhone({});
  int line = WriteDamagedSet(dir_.file("set"));
  std::string args =
      " flash --port 5 --loader-dir " + dir_.file("set") + " --image " + dir_.file("set/key2.hex");
  // Every open of the phone's device, seen from outside the tool.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // IN_OPEN on the device file itself reports an open by any process, the tool included.
  ASSERT_GE(inotify_add_watch(watch, phone->DevicePath().c_str(), IN_OPEN), 0);
  // The read is nonblocking: it drains pending events, or gets -1 and yields 0. Dividing by
  // sizeof(inotify_event) counts events because a watch on a file, not a folder, gives events with
  // no name.
  auto opens = [watch] {
    char events[4096];
    ssize_t n = read(watch, events, sizeof(events));
    return n > 0 ? n / static_cast<ssize_t>(sizeof(inotify_event)) : 0;
  };
  // The first run has no --force, so the damaged set must be refused with exit 2, pointing at the
  // line.
  RunResult refused = RunCommand(PortDir() + kFast + kTool + args + " 2>&1");
  EXPECT_EQ(refused.status, 2) << refused.output;
  EXPECT_NE(
      refused.output.find("damaged: " + dir_.file("set/key2.hex") + ":" + std::to_string(line) +
                          ": record checksum wrong (main image, section ;07 AMSS)"),
      std::string::npos)
      << refused.output;
  EXPECT_NE(refused.output.find("--force"), std::string::npos);
  // No open event may be pending: the set check must come before the port is touched.
  EXPECT_EQ(opens(), 0) << "the port was opened";

  // Without 2>&1 only stdout is captured, so every line parsed below is a JSON event.
  RunResult forced = RunCommand(PortDir() + kFast + kTool + args + " --force --json");
  EXPECT_EQ(forced.status, 0) << forced.output;
  EXPECT_GT(opens(), 0) << "the watch sees no open";
  close(watch);
  // Starting rfind at size-2 skips the final newline, so the substring is the last line. For
  // "a\nb\n", rfind from index 2 finds 1 and the substring is "b\n".
  std::string last = forced.output.substr(forced.output.rfind('\n', forced.output.size() - 2) + 1);
  odmtool::Json end = odmtool::Json::parse(last);
  EXPECT_EQ(end["event"], "end");
  EXPECT_EQ(end["success"], true);
  EXPECT_EQ(end["forced"], true);
  EXPECT_NE(forced.output.find("\"event\":\"warning\",\"text\":\"--force: flashing"),
            std::string::npos);
}

// The station's --set-checked spares a job the check only for the very set
// that was checked: with any other fingerprint a damaged set is checked and
// refused; with the right one, the station's --force makes the job forced.
TEST_F(ToolTest, SetCheckedCountsOnlyForTheSetThatWasChecked) {
  auto phone = StartPhone({});
  WriteDamagedSet(dir_.file("set"));
  const std::string image = dir_.file("set/key2.hex");
  const std::string args =
      " flash --json --port 5 --loader-dir " + dir_.file("set") + " --image " + image;
  // The fingerprint of the damaged set as written, computed the same way the station computes it.
  const std::string print = odmtool::SetFingerprint({image, dir_.file("set"), "", ""});
  // One fingerprint is unrelated and one is the right one with a character appended, so a prefix
  // match would not pass. Both must be checked and refused.
  for (const std::string& other : {std::string("0123456789abcdef"), print + "0"}) {
    RunResult run = RunCommand(PortDir() + kFast + kTool + args + " --set-checked=" + other);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("\"refused\":\"image_set\""), std::string::npos) << run.output;
  }
  RunResult forced =
      RunCommand(PortDir() + kFast + kTool + args + " --set-checked=" + print + " --force");
  EXPECT_EQ(forced.status, 0) << forced.output;
  std::string last = forced.output.substr(forced.output.rfind('\n', forced.output.size() - 2) + 1);
  odmtool::Json end = odmtool::Json::parse(last, nullptr, false);
  EXPECT_EQ(end["event"], "end") << last;
  EXPECT_EQ(end["forced"], true) << last;
}

TEST_F(ToolTest, APortHeldByAnotherProgramNamesIt) {
  auto phone = StartPhone({});
  const std::string device = phone->DevicePath();
  // A shell that takes the lock and becomes `sleep 60`, keeping it.
  Spawned holder = Spawn(
      "sh -c " + ShellQuote("exec 9<>" + ShellQuote(device) + " && flock 9 && exec sleep 60"));
  // Held once flock(1) has its lock: a second try fails.
  while (RunCommand("flock -n " + ShellQuote(device) + " true").status == 0) {
    // While `flock -n` still succeeds the holder has no lock yet. If the holder has already ended,
    // the loop could never stop, so the test aborts; waitpid with WNOHANG returns 0 only while it
    // runs.
    ASSERT_EQ(waitpid(holder.pid, nullptr, WNOHANG), 0) << "flock ended";
  }
  // The holder keeps the lock during the whole run, so the refusal names it; no faketime is needed
  // for a refusal.
  RunResult run = RunCommand(PortDir() + kTool + " flash --port 5 --mode 2 --json");
  kill(holder.pid, SIGTERM);
  std::string ignored;
  // Finish drains the holder's pipe and reaps it after SIGTERM, so no process is left running.
  Finish(holder, ignored);
  EXPECT_EQ(run.status, 2) << run.output;
  odmtool::Json end =
      odmtool::Json::parse(run.output.substr(run.output.find("{\"event\":\"end\"")));
  EXPECT_EQ(end["port_problem"], "held");
  std::string message = end["message"];
  // Through the exec chain the holder's pid is the `sleep 60` itself, which is why the tool can
  // name that pid and command.
  EXPECT_NE(
      message.find("held by another program: pid " + std::to_string(holder.pid) + " (sleep 60)"),
      std::string::npos)
      << message;
}

TEST_F(ToolTest, JsonStaysValidUtf8WithAPathThatIsNot) {
  // A file the job cannot open, forced through: the library's own message
  // then carries the path's bytes.
  auto phone = StartPhone({});
  // The file name carries bytes that are not valid UTF-8, and the file is never created, so the
  // library's fopen fails.
  const std::string image = dir_.file("caf\xE9-\xFF.hex");
  RunResult run =
      RunCommand(PortDir() + kFast + kTool + " flash --port 5 --loader-dir " +
                 dir_.path().string() + " --image " + ShellQuote(image) + " --force --json");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(odmtool::IsValidUtf8(run.output));
  odmtool::Json end;
  size_t lines = 0;
  // Each newline-ended line must parse on its own; parse throws on a broken line and fails the
  // test. The last parsed line must be the end event.
  for (size_t at = 0, stop; (stop = run.output.find('\n', at)) != std::string::npos;
       at = stop + 1) {
    end = odmtool::Json::parse(run.output.substr(at, stop - at));  // throws on a broken line
    ++lines;
  }
  EXPECT_GT(lines, 3u);
  EXPECT_EQ(end["event"], "end");
  const std::string message =
      "[" + image + "_an error occurred during the fopen processing of the request]";
  // The exact bytes of the message travel in base64, since JSON text must stay UTF-8.
  EXPECT_EQ(end["message_base64"], odmtool::Base64(message));
  EXPECT_EQ(end["explanation"]["pattern"],
            "[<path>_an error occurred during the fopen processing of the request]");
  // An independent decoder gives the bytes back.
  std::string encoded = end["message_base64"];
  EXPECT_EQ(RunCommand("printf %s " + ShellQuote(encoded) + " | base64 -d").output, message);
}

TEST_F(ToolTest, AJobOutlivesItsTerminal) {
  auto phone = StartPhone({});
  int master = -1;
  // forkpty gives the child a new terminal as its controlling one, with master as the test's end
  // of it.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string command = "exec env " + PortDir() + kFast + kTool + " flash --port 5 --mode 2";
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The job is under way once its status line shows; then the terminal goes.
  std::string seen;
  char buffer[256];
  // Reading stops at "Starting" or when the terminal read fails, whichever comes first.
  for (ssize_t n; seen.find("Starting") == std::string::npos &&
                  (n = read(master, buffer, sizeof(buffer))) > 0;) {
    seen.append(buffer, static_cast<size_t>(n));
  }
  ASSERT_NE(seen.find("Starting"), std::string::npos) << seen;
  // Closing the only master descriptor hangs the terminal up under the running job.
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A job killed by the hangup would show as a signal here instead of an exit.
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  phone->Stop();
  // Only a job that ran to its end raises the count from 2 to 3.
  EXPECT_EQ(phone->Snapshot().refurbishCount, 3u) << "the job did not run to its end";
}

TEST_F(ToolTest, AJobOutlivesAReaderThatLeft) {
  auto phone = StartPhone({});
  // `head -1` exits after the first line, so later writes go to a pipe with no reader.
  // PIPESTATUS[0] is bash's record of the tool's own exit status, hence bash here and not sh.
  RunResult run = RunCommand("bash -c " + ShellQuote(PortDir() + kFast + kTool +
                                                     " flash --port 5 --mode 2 --json | head -1; "
                                                     "echo \"exit=${PIPESTATUS[0]}\""));
  EXPECT_NE(run.output.find("{\"event\":\"start\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("exit=0"), std::string::npos) << run.output;
  phone->Stop();
  EXPECT_EQ(phone->Snapshot().refurbishCount, 3u) << "the job did not run to its end";
}

TEST(ToolCommands, TheLibraryComesFromBesideTheProgramNeverFromTheCurrentFolder) {
  // A copy of the program alone in its folder, run from a folder that holds
  // a library of the right name.
  TempDir dir;
  // The program is copied alone into bin, and a library of the same name is placed in cwd, which
  // the run uses as its current folder.
  ASSERT_EQ(RunCommand("mkdir -p " + dir.file("bin") + " " + dir.file("cwd") + " && cp " + kTool +
                       " " + dir.file("bin/") + " && cp " + ShellQuote(ODM_BINARY_DIR) +
                       "/tools/odm-flash/libOlv_HX519_DownloadLib.so " + dir.file("cwd/"))
                .status,
            0);
  RunResult run = RunCommand("cd " + dir.file("cwd") + " && " + dir.file("bin/odm-flash") +
                             " flash --port 1 --mode 2 2>&1");
  EXPECT_EQ(run.status, 2) << run.output;
  // The tool must look beside its own program file, fail there and exit 2, without falling back to
  // the current folder.
  EXPECT_NE(run.output.find("cannot load " + dir.file("bin/libOlv_HX519_DownloadLib.so")),
            std::string::npos)
      << run.output;
  RunResult version =
      RunCommand("cd " + dir.file("cwd") + " && " + dir.file("bin/odm-flash") + " --version");
  // The library's internal name is absent, so the copy in cwd was never loaded.
  EXPECT_EQ(version.output.find("HX519_DLib"), std::string::npos) << version.output;
}

TEST(ToolCommands, ExplainAndVersionAnswer) {
  RunResult known = RunCommand(
      kTool + " explain '[9_an error occurred during the CMD_BATCHECK processing of the request]'");
  EXPECT_EQ(known.status, 0);
  EXPECT_NE(known.output.find("Charge the battery"), std::string::npos) << known.output;
  RunResult unknown = RunCommand(kTool + " explain 'The phone sang' 2>&1");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.output.find("no entry"), std::string::npos) << unknown.output;
  RunResult version = RunCommand(kTool + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.output.find("(InternalName HX519_DLib, FileVersion 2009, 16, 3, 2)"),
            std::string::npos)
      << version.output;
  // Each subcommand's --help exits 0 and carries an example.
  for (const char* command : {"flash", "inspect", "explain", "demo"}) {
    RunResult help = RunCommand(kTool + " " + command + " --help");
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_NE(help.output.find("Example:"), std::string::npos) << command;
  }
}

TEST_F(ToolTest, OneCtrlCWarnsAndTheJobGoesOn) {
  auto phone = StartPhone({});
  Spawned tool = Spawn(PortDir() + kFast + kTool + " flash --port 5 --mode 2");
  std::string output;
  // The first line means the tool has reached its status output, so SIGINT no longer has its
  // default effect of ending the process.
  ASSERT_TRUE(ReadUntil(tool, output, "\n")) << output;
  kill(tool.pid, SIGINT);
  // A single SIGINT only warns; the job must still finish with exit 0.
  EXPECT_EQ(Finish(tool, output), 0) << output;
  EXPECT_NE(output.find("stopping now can leave the phone unable to start"), std::string::npos)
      << output;
  EXPECT_NE(output.find("Done: Refurbish was completed successfully !!!"), std::string::npos);
  // The job went on: the phone's count was raised.
  phone->Stop();
  EXPECT_EQ(phone->Snapshot().refurbishCount, 3u);
}

TEST_F(ToolTest, ASecondCtrlCStops) {
  auto phone = StartPhone({});
  Spawned tool = Spawn(PortDir() + kFast + kTool + " flash --port 5 --mode 2");
  std::string output;
  ASSERT_TRUE(ReadUntil(tool, output, "\n")) << output;
  kill(tool.pid, SIGINT);
  // The test waits for the warning before the second SIGINT. Two signals of one kind sent too
  // close together can merge into one, and the tool would only warn.
  ASSERT_TRUE(ReadUntil(tool, output, "Warning")) << output;
  kill(tool.pid, SIGINT);
  // The second SIGINT stops the job with exit 130.
  EXPECT_EQ(Finish(tool, output), 130) << output;
  EXPECT_NE(output.find("Stopped by Ctrl-C"), std::string::npos) << output;
}

TEST_F(ToolTest, ATerminationRequestStopsAtOnce) {
  auto phone = StartPhone({});
  Spawned tool = Spawn(PortDir() + kFast + kTool + " flash --port 5 --mode 2");
  std::string output;
  ASSERT_TRUE(ReadUntil(tool, output, "\n")) << output;
  // SIGTERM is not treated as Ctrl-C: the job stops with exit 130 and prints no warning.
  kill(tool.pid, SIGTERM);
  EXPECT_EQ(Finish(tool, output), 130) << output;
  EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
}

TEST_F(ToolTest, InspectPassesACleanSetAndFailsADamagedOne) {
  std::string error;
  ASSERT_TRUE(phonesim::WriteImageSet(phonesim::MakeImageSet(4, {}), dir_.file("set"), &error));
  std::string args = " inspect --loader-dir " + dir_.file("set") + " --image " +
                     dir_.file("set/key2.hex") + " --lang " + dir_.file("set/language.hex") +
                     " --flex " + dir_.file("set/flex.hex");
  // With --json, stdout goes to a file, which must then parse with an independent JSON parser.
  RunResult clean = RunCommand(kTool + args + " --json > " + dir_.file("out.json"));
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(RunCommand("python3 -m json.tool " + dir_.file("out.json") + " >/dev/null").status, 0)
      << ReadFile(dir_.file("out.json"));

  std::string text = ReadFile(dir_.file("set/language.hex"));
  // This is the first record whose length field is 10 hex.
  size_t record = text.find(":10");
  // Offset 9 is the first data byte's high digit, after ':' and the eight header digits. Flipping
  // it while the checksum stays makes the record's checksum wrong.
  text[record + 9] = text[record + 9] == 'A' ? 'B' : 'A';
  WriteFile(dir_.file("set/language.hex"), text);
  RunResult damaged = RunCommand(kTool + args);
  // inspect exits 1 for a damaged set, where flash refuses one with 2.
  EXPECT_EQ(damaged.status, 1) << damaged.output;
  EXPECT_NE(damaged.output.find("damaged: " + dir_.file("set/language.hex") + ":"),
            std::string::npos)
      << damaged.output;
  EXPECT_NE(damaged.output.find("record checksum wrong (LANGUAGE, records)"), std::string::npos)
      << damaged.output;
}

TEST(DemoTest, FlashesTheVirtualPhoneAndChecksIt) {
  TempDir dir;
  // The demo runs without faketime and in its own work folder.
  RunResult run = RunCommand(kTool + " demo --work-dir " + ShellQuote(dir.file("demo")) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("COMPRESSED"), std::string::npos);
  // The demo's report must give these erase figures and refurbish counts.
  EXPECT_NE(run.output.find("Blocks erased: 3907 (189 to 4095)"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Refurbish count: 3 before, 4 after"), std::string::npos);
  EXPECT_NE(run.output.find("Demo OK"), std::string::npos);
}

}  // namespace
