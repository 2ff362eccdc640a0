// Every fault kind of phone-sim in every phase of a flashing job (mode 1, so
// that the refurbish steps run too). One cell is one job with one fault on
// one request: it must end within its time bound, with no crash and nothing
// left open, with the message the cell states (success or the message of the
// step that met the fault), and with the phone in the whole state the cell
// states (images, table, erased blocks, loader, count, control requests, EFS
// formats, resets), whatever the job's end.
//
// With ODM_FAULT_MATRIX_OUT set, every cell appends "row<TAB>kind<TAB>
// outcome" to that file; scripts/fault-matrix.sh makes the table from it.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "matrix_cells.h"
#include "matrix_fixture.h"

namespace {

class FaultMatrix : public MatrixJobTest, public testing::WithParamInterface<MatrixCell> {};

// The phone's side of a failed cell: the requests it saw, without the long
// runs of block writes and erases.
void PrintRequestLog(const phonesim::PhoneState& state) {
  printf("phone: %u host opens, %u hang-ups, %u restarts\n", state.hostOpens, state.hangups,
         state.restarts);
  std::string last;
  for (const phonesim::RequestLogEntry& entry : state.requests) {
    if (entry.name == last && entry.fault.empty() && entry.note.empty()) {
      continue;
    }
    last = entry.name;
    printf("%8.3f %-10s %-28s %s %s\n", entry.seconds, entry.mode.c_str(), entry.name.c_str(),
           entry.fault.c_str(), entry.note.c_str());
  }
}

void Record(const MatrixCell& cell, const std::string& outcome) {
  const char* pszOut = getenv("ODM_FAULT_MATRIX_OUT");
  if (pszOut == nullptr || *pszOut == '\0') {
    return;
  }
  std::ofstream out(pszOut, std::ios::app);
  out << cell.row->name << '\t' << KindName(cell.kind) << '\t' << outcome << '\n';
}

// The phone's state the cell states: the road up to the faulted request,
// that request as often as the cell says, and after a success the rest.
ExpectedPhone CellState(const MatrixCell& cell, const MatrixJobTest& job, const PhoneRoad& road,
                        bool success) {
  const char carried = ExpectedCarried(cell);
  if (carried == 'x') {
    RoadFiles files = job.Files();
    files.erase = true;
    return PhoneRoad(files, job.dir_).Follow(job.StartState());
  }
  const std::string target = FaultText(cell, road);
  std::string request = target.substr(0, target.find('='));
  if (!request.empty() && request.back() == '+') {
    request.pop_back();  // a fault on every occurrence from this one on
  }
  const int at = road.Find(request);
  EXPECT_GE(at, 0) << target << " is not on the job's road";
  return road.Follow(job.StartState(), at, carried - '0', success);
}

TEST_P(FaultMatrix, EndsAsExpected) {
  const MatrixCell& cell = GetParam();
  if (cell.row->differentTable) {
    phone_.partitionTable = std::vector<uint8_t>(16, 0x5A);
  }
  RoadFiles files = Files();
  files.erase = cell.row->differentTable;
  const PhoneRoad road(files, dir_);
  const std::string fault = FaultText(cell, road);
  AddFault(fault);
  ASSERT_FALSE(HasFatalFailure());
  StartPhone();
  RunJob(ODM_MODE_INCREASE_COUNT);

  const std::string message = host_.message();
  const bool success = host_.samples().back().stage == ODM_STAGE_DONE;
  EXPECT_EQ(message, ExpectedMessage(cell)) << fault;
  if (success) {
    EXPECT_EQ(host_.samples().back(), (StatusSample{ODM_STAGE_DONE, 100, ODM_RESULT_RUNNING}));
  } else {
    EXPECT_EQ(host_.samples().back().result, ODM_RESULT_FAILED);
  }
  ExpectPhoneState(CellState(cell, *this, road, success));
  ExpectNothingOpen();
  // A success names its outcome only when the phone's state bore it out.
  Record(cell, !success ? message : HasFailure() ? "ok" : SuccessText(cell));
  if (HasFailure()) {
    PrintRequestLog(sim_->Snapshot());
  }
}

// A phone that answers CMD_NOP late but in order (busy meanwhile, as a real
// downloader is): the job gives up on the first send and sends it again;
// the late answer is taken for the resend and the resend's own answer,
// right behind it, is drained, so that no later request takes it for its
// own. The job succeeds and every later request went once.
TEST_F(MatrixJobTest, SlowNopAnswerIsTakenAfterTheResendAndTheJobSucceeds) {
  // The boot downloader's answer window is 250 ms here (matrix_fixture.h).
  AddFault("CMD_NOP@1=slow:400");
  StartPhone();
  RunJob(ODM_MODE_INCREASE_COUNT);

  EXPECT_EQ(std::string(host_.message()), "SW update was completed successfully !!!");
  EXPECT_EQ(host_.samples().back(), (StatusSample{ODM_STAGE_DONE, 100, ODM_RESULT_RUNNING}));
  const phonesim::PhoneState state = sim_->Snapshot();
  std::map<std::string, int> sends;
  for (const phonesim::RequestLogEntry& entry : state.requests) ++sends[entry.name];
  EXPECT_GE(sends["CMD_NOP"], 2) << "the job sent CMD_NOP again";
  for (const char* request : {"CMD_PREQ", "CMD_BATCHECK", "CMD_READ_QFUSE_MODEL_ID_REQ", "HELLO",
                              "SECURITY_MODE", "PARTITION_TABLE"}) {
    EXPECT_EQ(sends[request], 1) << request;
  }
  ExpectPhoneState(PhoneRoad(Files(), dir_).Follow(StartState()));
  ExpectNothingOpen();
  if (HasFailure()) {
    PrintRequestLog(state);
  }
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, testing::ValuesIn(AllCells()),
                         [](const testing::TestParamInfo<MatrixCell>& info) {
                           return CellName(info.param);
                         });

}  // namespace
