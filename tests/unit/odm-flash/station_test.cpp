// The station's parts that need no phone: its command line, what it makes
// of its jobs' JSON Lines and of their ends, the summary, the views' lines
// and the timeline SVG (checked by xmllint, an outside parser).
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "command_line/cli.h"
#include "command_line/exit_codes.h"
#include "flash/flash_command.h"
#include "output/json_lines.h"
#include "output/output.h"
#include "station/station.h"
#include "station/station_model.h"
#include "station/station_timeline.h"
#include "station/station_view.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "support/words.h"

namespace odmtool {
namespace {

TEST(StationCommandLine, AcceptsOrNamesTheProblem) {
  // Each case pairs a command line with text its error must contain. An empty text means the line
  // must be accepted.
  const std::pair<const char*, const char*> cases[] = {
      {"station --ports 3,4,5,6 --loader-dir L --image I.hex", ""},
      {"station --ports 3 --ports /dev/ttyUSB0 --mode refurbish --loop --json", ""},
      {"station --ports 3,4 --mode increase --loader-dir L --image I --stall-timeout 30", ""},
      {"station --loader-dir L --image I", "--ports"},
      {"station --ports 3,COM4 --loader-dir L --image I", "'COM4'"},
      {"station --ports 3,0 --loader-dir L --image I", "'0'"},
      {"station --ports 3,3 --mode refurbish", "port 3 is given twice"},
      // Ports are told apart by what they open, not by how they are written.
      {"station --ports 1,01 --mode refurbish", "port 01 is given twice (as 1)"},
      {"station --ports a/com5,./a/com5 --mode refurbish", "port ./a/com5 is given twice"},
      {"station --ports a/com5,b/com5 --mode refurbish", ""},
      {"station --ports 10000 --mode refurbish", "from 1 to 9999"},
      {"flash --port 10000 --mode refurbish", "from 1 to 9999"},
      {"flash --port 9999 --mode refurbish", ""},
      {"station --ports 3 --loader-dir L", "--image"},
      {"station --ports 3 --image I", "--loader-dir"},
      {"station --ports 3 --mode refurbish --stall-timeout 0", "--stall-timeout"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseCommandLine(Words(c.first));
    // An accepted line leaves err empty and exitCode at -1. A refused one gets kExitRefused and
    // names its problem: for example, "--ports 3,0" must mention '0'.
    if (c.second[0] == '\0') {
      EXPECT_EQ(parsed->err, "") << c.first;
      EXPECT_EQ(parsed->exitCode, -1) << c.first;
    } else {
      EXPECT_EQ(parsed->exitCode, kExitRefused) << c.first;
      EXPECT_NE(parsed->err.find(c.second), std::string::npos) << c.first << ": " << parsed->err;
    }
  }
  // Repeated --ports options add up in order, and a comma list is split. So "3,/dev/ttyUSB0"
  // followed by "7" gives three ports. --mode is also taken as a number here.
  auto parsed = ParseCommandLine(Words("station --ports 3,/dev/ttyUSB0 --ports 7 --mode 2"));
  const StationArgs& args = Chosen<StationCommand>(*parsed)->args();
  EXPECT_EQ(args.ports, (std::vector<std::string>{"3", "/dev/ttyUSB0", "7"}));
  EXPECT_EQ(args.mode, 2);
  EXPECT_EQ(args.workDir, "");  // a new folder for the shift
  // Its jobs: `flash` given the fingerprint of the set it checked, which its
  // help does not offer to people.
  auto job = ParseCommandLine(
      Words("flash --port 3 --loader-dir L --image I --set-checked 0123456789abcdef"));
  // Checked with ASSERT so that a refused job line stops the test before args() is called through
  // the null pointer Chosen returns.
  ASSERT_NE(Chosen<FlashCommand>(*job), nullptr) << job->err;
  EXPECT_EQ(Chosen<FlashCommand>(*job)->args().setChecked, "0123456789abcdef");
  // npos is the goal here: the hidden --set-checked option must not appear in flash's help.
  EXPECT_EQ(ParseCommandLine({"flash", "--help"})->out.find("--set-checked"), std::string::npos);
  auto help = ParseCommandLine({"station", "--help"});
  EXPECT_EQ(help->exitCode, kExitSuccess);
  EXPECT_NE(help->out.find("Example:\n  odm-flash station --ports 3,4,5,6"), std::string::npos);
}

TEST(StationPorts, LabelsAreOnePerPortAndNamedAfterWhatTheyOpen) {
  // A number becomes COMn and a path keeps its last part. When last parts collide, the parent
  // folder is joined with '_'. A label still taken after that gets "-2", as in the third case.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"3", "12", "/dev/ttyUSB0"}, {"COM3", "COM12", "ttyUSB0"}},
      {{"a/com5", "b/com5", "com5"}, {"a_com5", "b_com5", "com5"}},
      {{"/x/a/com5", "/y/a/com5"}, {"a_com5", "a_com5-2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(PortLabels(c.first), c.second);
}

// Builds a port already running its first job: phone 1, started at second 1. The model tests count
// their spans and times from there.
PortRecord Port(const std::string& spec) {
  PortRecord port;
  port.port = spec;
  port.label = PortLabel(spec);
  JobRecord job;
  job.phone = 1;
  job.start = 1;
  port.jobs.push_back(job);
  port.phase = PortPhase::kRunning;
  return port;
}

// Builds a job's status line with the given stage and progress; the seconds and result fields are
// fixed.
std::string Status(int stage, int progress) {
  return "{\"event\":\"status\",\"seconds\":1,\"stage\":" + std::to_string(stage) +
         ",\"stage_name\":\"x\",\"progress\":" + std::to_string(progress) + ",\"result\":0}";
}

TEST(StationModel, StagesBecomeSpansFromTheJobsStart) {
  PortRecord port = Port("3");
  // A start event changes nothing the station tracks, so it is kNothing. The status lines that
  // follow are kStatus.
  EXPECT_EQ(ApplyJobLine(port, "{\"event\":\"start\",\"port\":\"3\"}", 1.5), LineKind::kNothing);
  EXPECT_EQ(ApplyJobLine(port, Status(6, 0), 2), LineKind::kStatus);
  ApplyJobLine(port, Status(6, 50), 4);
  ApplyJobLine(port, Status(8, 10), 6);
  ApplyJobLine(port, Status(0, 30), 9);
  EXPECT_EQ(ApplyJobLine(port,
                         "{\"event\":\"end\",\"success\":true,\"message\":\"SW update was "
                         "completed successfully !!!\",\"exit_code\":0}",
                         10),
            LineKind::kEnd);
  // The fourth argument is the finish time and the fifth is the stall timeout in seconds. Trace:
  // stage 6 at 2 and 4, stage 8 at 6, stage 0 at 9. The repeat at 4 extends the first span instead
  // of adding one, giving 6:1-6, 8:6-9, 0:9-10.5.
  FinishJob(port, 0, 0, 10.5, 600);
  const JobRecord& job = port.jobs.back();
  ASSERT_EQ(job.spans.size(), 3u);
  EXPECT_EQ(job.spans[0].stage, 6);
  EXPECT_DOUBLE_EQ(job.spans[0].start, 1);  // the job's start, not its first line
  EXPECT_DOUBLE_EQ(job.spans[0].end, 6);
  EXPECT_DOUBLE_EQ(job.spans[1].start, 6);
  EXPECT_DOUBLE_EQ(job.spans[2].end, 10.5);
  EXPECT_TRUE(job.success);
  EXPECT_EQ(port.Passed(), 1u);
  EXPECT_EQ(port.lastMessage, "SW update was completed successfully !!!");
}

TEST(StationModel, AJobThatDidNotEndItselfFailsItsPortWithTheReason) {
  // An exitCode of -1 paired with a signal stands for a process ended by that signal; hung marks a
  // job the station stopped for silence.
  struct Case {
    int exitCode;
    int signal;
    bool hung;
    bool endSeen;
    const char* message;
  } cases[] = {
      {-1, SIGKILL, false, false, "ended by signal 9"},
      {-1, SIGSEGV, false, false, "ended by signal 11"},
      {3, 0, false, false, "ended with exit code 3 before the job ended"},
      {-1, SIGKILL, true, false, "hung: no word from the job for 45 s"},
      {1, 0, false, true, "[8_an error occurred"},
  };
  for (const Case& c : cases) {
    PortRecord port = Port("/dev/ttyUSB1");
    // Every case starts the same way. The non-JSON line becomes lastMessage until a later line or
    // the finish replaces it.
    ApplyJobLine(port, Status(8, 10), 3);
    ApplyJobLine(port, "odm-flash: not JSON at all", 3.5);
    EXPECT_EQ(port.lastMessage, "odm-flash: not JSON at all");
    // Only the last case sees an end event. Its message then shows through, even though the exit
    // code is 1.
    if (c.endSeen) {
      ApplyJobLine(port,
                   "{\"event\":\"end\",\"success\":false,\"message\":\"[8_an error occurred "
                   "during the CMD_NOP processing of the request]\"}",
                   4);
    }
    // hung is set before FinishJob, so the silence is reported rather than the SIGKILL. The 45 in
    // its message is FinishJob's last argument.
    port.jobs.back().hung = c.hung;
    FinishJob(port, c.exitCode, c.signal, 5, 45);
    EXPECT_FALSE(port.jobs.back().success) << c.message;
    EXPECT_EQ(port.Failed(), 1u);
    EXPECT_NE(port.lastMessage.find(c.message), std::string::npos) << port.lastMessage;
    // Whatever the end, the open span is closed at the finish time, 5.
    EXPECT_DOUBLE_EQ(port.jobs.back().spans.back().end, 5);
    EXPECT_FALSE(AllSucceeded({port}));
  }
  // A job that said it succeeded but whose process failed is no success.
  PortRecord port = Port("4");
  ApplyJobLine(port, "{\"event\":\"end\",\"success\":true,\"message\":\"ok\"}", 2);
  // The end event claims success, but exit code 1 still makes the job fail.
  FinishJob(port, 1, 0, 3, 600);
  EXPECT_FALSE(port.jobs.back().success);
}

TEST(StationModel, SummaryNamesEveryPortWithItsCountsAndTimes) {
  PortRecord good = Port("3");
  ApplyJobLine(good, "{\"event\":\"end\",\"success\":true,\"message\":\"fine\"}", 60);
  FinishJob(good, 0, 0, 61, 600);
  PortRecord bad = Port("/dev/ttyUSB0");
  FinishJob(bad, -1, SIGKILL, 20, 600);
  EXPECT_EQ(bad.label, "ttyUSB0");
  // good runs from 1 to 61, so its time reads 1:00. bad runs from 1 to 20, so it reads 0:19,
  // followed by '!' on the failed port's line.
  std::string table = SummaryText({good, bad});
  EXPECT_NE(table.find("Port     Phones  Passed  Failed  Last message"), std::string::npos)
      << table;
  EXPECT_NE(table.find("COM3          1       1       0  fine"), std::string::npos) << table;
  EXPECT_NE(table.find("1:00\n"), std::string::npos) << table;
  EXPECT_NE(table.find("ttyUSB0       1       0       1  the job's process ended by signal 9"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("0:19!\n"), std::string::npos) << table;
  EXPECT_TRUE(AllSucceeded({good}));
  EXPECT_FALSE(AllSucceeded({good, bad}));
  // An empty list of ports does not count as all succeeded.
  EXPECT_FALSE(AllSucceeded({}));
}

// Everything the summary, the timeline and the end events show of a job,
// as one text, to compare a job kept whole with the same job kept as a row.
std::string Shown(const JobRecord& j) {
  std::ostringstream out;
  // With 17 digits, starts such as 100 + 1/3 print every bit, so any rounding in a kept row shows
  // as a mismatch.
  out.precision(17);
  out << j.phone << ' ' << j.start << ' ' << j.end << ' ' << j.stage << ' ' << j.ended << j.success
      << j.endSeen << j.hung << j.stopped << j.terminated << " [" << j.message << "]";
  for (const StageSpan& span : j.spans) {
    out << ' ' << span.stage << ':' << span.start << '-' << span.end;
  }
  return out.str();
}

// A port keeps its earlier jobs as small rows: each must come back with all
// the summary, the timeline and the end events show, whatever its end, and
// so must the counts and texts built from them.
TEST(StationModel, EarlierJobsKeepAllTheSummaryAndTimelineShow) {
  PortRecord port = Port("3");
  std::vector<std::string> shown;
  std::vector<PortRecord> whole;  // each job alone, as the only job of a port
  // The stage codes given to a job's statuses in turn; stages past the ninth use 20 + i.
  const int kStages[] = {6, 8, 15, 0, 1, 2, 10, 11, 4};
  for (int n = 0; n < 9; ++n) {
    if (n > 0) {
      JobRecord next;
      next.phone = static_cast<unsigned>(n) + 1;
      // The third of a second cannot be held exactly, which tests that times are kept without
      // loss.
      next.start = 100.0 * n + 1.0 / 3;
      port.jobs.push_back(next);
    }
    double now = port.jobs.back().start;
    // Every stage of a job, as many as a row holds, and more.
    const int stages = n == 3 ? 0 : n == 4 ? 12 : 1 + n % 9;
    for (int i = 0; i < stages; ++i) {
      // Each step grows by i / 7, so no two spans have the same length.
      now += 0.1 + i / 7.0;
      ApplyJobLine(port, Status(i < 9 ? kStages[i] : 20 + i, i), now);
    }
    // n % 3 picks the end: 0 reports success, 1 reports failure, and 2 sends no end and is
    // finished by SIGKILL below.
    if (n % 3 == 0) {
      ApplyJobLine(port,
                   "{\"event\":\"end\",\"success\":true,\"message\":\"SW update was completed "
                   "successfully !!!\"}",
                   now + 0.01);
    } else if (n % 3 == 1) {
      ApplyJobLine(port, "{\"event\":\"end\",\"success\":false,\"message\":\"Erase NAND Failed\"}",
                   now + 0.01);
    }
    port.jobs.back().hung = n == 2;
    port.jobs.back().stopped = n == 5 || n == 8;
    // Job 8 is both stopped and terminated; job 5 is only stopped; job 2 is hung.
    port.jobs.back().terminated = n == 8;
    FinishJob(port, n % 3 == 2 ? -1 : 0, n % 3 == 2 ? SIGKILL : 0, now + 0.02, 45);
    // The snapshot is taken while this job is still the port's newest. Later pushes may keep it as
    // a row, and it must compare equal afterwards.
    shown.push_back(Shown(port.jobs.back()));
    PortRecord alone = port;
    // A fresh JobList holding this one job gives the whole-record reference for it.
    alone.jobs = JobList();
    alone.jobs.push_back(port.jobs.back());
    whole.push_back(alone);
  }
  ASSERT_EQ(port.jobs.size(), shown.size());
  size_t i = 0;
  // After all nine jobs are in, every job read back must match its snapshot exactly.
  for (const JobRecord& job : port.jobs) EXPECT_EQ(Shown(job), shown[i++]);
  EXPECT_EQ(port.Passed() + port.Failed(), 9u);
  unsigned passed = 0;
  for (const PortRecord& alone : whole) passed += alone.Passed();
  EXPECT_EQ(port.Passed(), passed);
  // The timeline's bars and marks of each job are those it has alone.
  const std::string all = TimelineSvg({port}, 1000);
  for (const PortRecord& alone : whole) {
    const std::string one = TimelineSvg({alone}, 1000);
    const size_t from = one.find("<g class=\"port\"");
    // Only the port group is compared, up to the axis group. Every one of its lines must appear
    // word for word in the full timeline.
    std::istringstream lines(one.substr(from, one.find("<g class=\"axis\"") - from));
    for (std::string line; std::getline(lines, line);) {
      EXPECT_NE(all.find(line), std::string::npos) << line;
    }
  }
}

TEST(StationView, APortsLineFitsTheTerminalAndJsonCarriesThePort) {
  PortRecord port = Port("12");
  ApplyJobLine(port, Status(0, 50), 31);
  port.lastMessage = std::string(200, 'x');
  // The 200-character message must be cut so the line is exactly 79 characters. "0:30" is second
  // 31 less the job's start at 1, and stage 0 is shown as Writing AMSS.
  std::string line = PortLine(port, 31, 79);
  EXPECT_EQ(line.size(), 79u);
  EXPECT_EQ(line.rfind("COM12    #1   Writing AMSS        [##########----------]  50%  0:30", 0),
            0u)
      << line;
  Json status = Json::parse(PortEventJson(PortEvent::kStatus, port, 31));
  EXPECT_EQ(status["event"], "status");
  EXPECT_EQ(status["port"], "12");
  EXPECT_EQ(status["phone"], 1);
  EXPECT_EQ(status["stage_name"], "Writing AMSS");
  EXPECT_EQ(status["progress"], 50);
}

std::string ReadBack(std::FILE* file) {
  // Reads the file from its start, leaving the position at the end so that later draws add after
  // what was read.
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(StationView, TheTerminalRedrawsOneLinePerPortInPlaceAndAFailureInRed) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  Output out(file);
  // The terminal view draws an 80-column block into the temporary file, one line per port.
  auto view = MakeStationView(StationView::Kind::kTerminal, out, 80);
  PortRecord running = Port("3");
  ApplyJobLine(running, Status(8, 40), 12);
  PortRecord failed = Port("4");
  FinishJob(failed, -1, SIGKILL, 9, 600);
  view->Tick({running, failed}, 12);
  const std::string first = ReadBack(file);
  // On the first draw there is nothing above to replace. The block starts with a carriage return
  // and a line erase, with no cursor-up.
  EXPECT_EQ(first.rfind("\r\x1b[2KCOM3", 0), 0u) << "no cursor move on the first draw: " << first;
  view->Tick({running, failed}, 13);
  const std::string both = ReadBack(file);
  const std::string second = both.substr(first.size());
  // Later draws move up two lines, one per port, and erase and rewrite each line. Stage 8 is shown
  // as Download mode.
  EXPECT_EQ(second.rfind("\x1b[2A\r\x1b[2KCOM3     #1   Download mode", 0), 0u) << second;
  // The failed port's line is wrapped in bold red and reads FAILED.
  EXPECT_NE(second.find("\r\x1b[2K\x1b[1;31mCOM4     #1   FAILED"), std::string::npos) << second;
  // A note goes above the block, which is drawn again below it.
  view->Note("Ctrl-C: note");
  view->Tick({running, failed}, 14);
  const std::string third = ReadBack(file).substr(both.size());
  // After a note, the next tick moves up two lines, clears to the end of the screen, prints the
  // note, then draws the block again below it.
  EXPECT_EQ(third.rfind("\x1b[2A\x1b[JCtrl-C: note\n\r\x1b[2KCOM3", 0), 0u) << third;
  std::fclose(file);
}

TEST(StationTimeline, ParsesWithOneRowPerPortAndMarksFailures) {
  PortRecord ok = Port("3");
  ApplyJobLine(ok, Status(6, 0), 1);
  ApplyJobLine(ok, Status(8, 0), 40);
  ApplyJobLine(ok, "{\"event\":\"end\",\"success\":true,\"message\":\"fine\"}", 200);
  FinishJob(ok, 0, 0, 200, 600);
  PortRecord failed = Port("4");
  ApplyJobLine(failed, Status(6, 0), 1);
  // The message holds <, & and quotes, which must come back unchanged through XPath.
  ApplyJobLine(failed,
               "{\"event\":\"end\",\"success\":false,\"message\":\"[COM4 <&> \\\"x\\\" "
               "port is not valid]\"}",
               30);
  FinishJob(failed, 1, 0, 30, 600);
  PortRecord idle;
  // An idle port with no jobs and a name holding byte 0xff; xmllint must still accept the whole
  // SVG.
  idle.port = "/dev/tty\xff";
  idle.label = PortLabel(idle.port);
  // 215 is passed as the run's end, and the axis must reach its 200 tick.
  std::string svg = TimelineSvg({ok, failed, idle}, 215);
  TempDir dir;
  WriteFile(dir.file("t.svg"), svg);
  RunResult lint = RunCommand("xmllint --noout " + dir.file("t.svg") + " 2>&1");
  EXPECT_EQ(lint.status, 0) << lint.output;
  RunResult rows = RunCommand("xmllint --xpath 'count(//*[@class=\"port\"])' " + dir.file("t.svg"));
  // The count of three includes the idle port, which gets a row though it never ran a job.
  EXPECT_EQ(rows.output, "3\n") << rows.output;
  RunResult failures =
      RunCommand("xmllint --xpath 'string(//*[@class=\"failure-message\"])' " + dir.file("t.svg"));
  EXPECT_EQ(failures.output, "[COM4 <&> \"x\" port is not valid]\n");
  // An axis in seconds, long enough for the whole run.
  EXPECT_NE(svg.find(">200</text>"), std::string::npos);
  EXPECT_NE(svg.find("seconds since the station started"), std::string::npos);
}

}  // namespace
}  // namespace odmtool
