#include "matrix_cells.h"

#include "matrix_fixture.h"

namespace {

std::string RequestFailed(int number, const std::string& request) {
  return "[" + std::to_string(number) + "_an error occurred during the " + request +
         " processing of the request]";
}

// Columns: none badfcs split late reject log status code garbage hangup trickle.
const std::vector<MatrixRow> kRows = {
    {"DIAG version read", "VERSION_READ@1", nullptr, 0, "Version hex read failed!", "SSSSSFSFSFS"},
    {"DIAG download switch", "DIAG_DLOAD_F@1", nullptr, 0, "", "SSSSNSNSS?S"},
    {"boot downloader NOP", "CMD_NOP@1", nullptr, 0, "", "SSSSSFSFSFS"},
    {"boot downloader model ID", "CMD_READ_QFUSE_MODEL_ID_REQ@1", nullptr, 0, "", "SSSSSFSFSFS"},
    {"loader download", "CMD_WRITE@2", nullptr, 0, "Flash program module was not transffered",
     "SSSSSFLFSFS"},
    {"loader start", "CMD_GO@1", nullptr, 0, "Flash program module was not transffered",
     "SSSSSHHSSFS"},
    {"streaming start (HELLO)", "HELLO@1", nullptr, 0, "", "SSSSFFSFSFS"},
    {"partition table", "PARTITION_TABLE@1", nullptr, 0, "Programming MI Partition Table Failed",
     "SSSSFFSFSES"},
    {"partition erase", "ERASE_BLOCK@100", nullptr, 0, "Erase NAND Failed", "SSSSFFLFSFS", true},
    {"QCSBL header", nullptr, "QCSBLHD", 0, "Programming QCSBLHD Failed", "SSSSFFLFSCS"},
    {"QCSBL", nullptr, "QCSBL", 1, "Programming QCSBLHD Failed", "SSSSFFLFSCS"},
    {"OEMSBL header", "OPEN_IMAGE@3", nullptr, 0, "Programming OEMSBLHD Failed", "SRSRFFFFSOS"},
    {"OEMSBL", nullptr, "OEMSBL", 1, "Programming OEMSBL Failed", "SSSSFFLFSFS"},
    {"AMSS header", "OPEN_IMAGE@4", nullptr, 0, "Programming AMSS_HD Failed", "SRSRFFFFSAS"},
    {"AMSS", nullptr, "AMSS", 2, "Programming amss Failed", "SSSSFFLFSFS"},
    {"LANGUAGE", nullptr, "LANGUAGE", 1, "Language writing failed", "SSSSFFLFSCS"},
    {"FLEX", nullptr, "FLEX", 1, "Programming FLEX Failed", "SSSSFFLFSCS"},
    {"FLEX_FS", nullptr, "FLEX_FS", 1, "Programming FLEX_FS Failed", "SSSSFFLFSCS"},
    {"EFS format", "OPEN_IMAGE@8", nullptr, 0, "", "SSSSFFFFSFS"},
    {"reset", "RESET@1", nullptr, 0, "", "SFSSFFDFSFS"},
    {"refurbish DIAG_CONTROL_F", "DIAG_CONTROL_F@1", nullptr, 0, "", "SSSSFSSSS?S"},
    {"refurbish DIAG_ZAN_CMD_F", "DIAG_ZAN_CMD_F@1", nullptr, 0, "", "SSSSFSSSS?S"},
};

// Messages of the steps that name their request.
std::string RowFailure(const MatrixRow& row) {
  if (row.failure[0] != '\0') {
    return row.failure;
  }
  const std::string target = row.target;
  const std::string request = target.substr(0, target.find('@'));
  struct Named {
    const char* request;
    int number;
    const char* name;
  } named[] = {{"DIAG_DLOAD_F", 58, "DIAG_DLOAD_F"},
               {"CMD_NOP", 6, "CMD_NOP"},
               {"CMD_READ_QFUSE_MODEL_ID_REQ", 34, "CMD_READ_QFUSE_MODEL_ID_REQ"},
               {"HELLO", 1, "HELLO"},
               {"OPEN_IMAGE", 14, "OPEN_MODE_CEFS_APP_IMG"},
               {"RESET", 11, "RESET"},
               {"DIAG_CONTROL_F", 41, "DIAG_CONTROL_F"},
               {"DIAG_ZAN_CMD_F", 171, "DIAG_ZAN_CMD_F"}};
  for (const Named& n : named) {
    if (request == n.request) {
      return RequestFailed(n.number, n.name);
    }
  }
  return "?";
}

const char* const kFaultArgs[] = {"none",    "badfcs",           "split",        "late",
                                  "reject",  "log:hostile line", "status",       "code:99",
                                  "garbage", "hangup:0:60000",   "trickle:3:100"};

}  // namespace

const char* KindName(Kind kind) {
  static const char* const kNames[] = {"none",   "badfcs", "split",   "late",   "reject", "log",
                                       "status", "code",   "garbage", "hangup", "trickle"};
  return kNames[static_cast<int>(kind)];
}

const std::vector<MatrixRow>& Rows() { return kRows; }

std::vector<Kind> Kinds() {
  std::vector<Kind> kinds;
  for (int k = 0; k <= static_cast<int>(Kind::kTrickle); ++k) {
    kinds.push_back(static_cast<Kind>(k));
  }
  return kinds;
}

std::vector<MatrixCell> AllCells() {
  std::vector<MatrixCell> cells;
  for (const MatrixRow& row : kRows) {
    for (Kind kind : Kinds()) {
      cells.push_back({&row, kind});
    }
  }
  return cells;
}

std::string CellName(const MatrixCell& cell) {
  std::string name;
  for (const char* p = cell.row->name; *p != '\0'; ++p) {
    name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name + "__" + KindName(cell.kind);
}

std::string FaultText(const MatrixCell& cell, const MatrixJobTest& job) {
  std::string target;
  if (cell.row->target != nullptr) {
    target = cell.row->target;
  } else {
    target = "STREAM_WRITE@" +
             std::to_string(job.FirstWriteOf(cell.row->streamImage) + cell.row->blockOffset);
  }
  // A line that trickles does so for every answer from the phase on; a
  // single trickled answer would pass on the retry alone.
  if (cell.kind == Kind::kTrickle) {
    target += "+";
  }
  return target + "=" + kFaultArgs[static_cast<int>(cell.kind)];
}

char ExpectedOutcome(const MatrixCell& cell) {
  return cell.row->outcomes[static_cast<int>(cell.kind)];
}

std::string ExpectedMessage(const MatrixCell& cell) {
  switch (ExpectedOutcome(cell)) {
    case 'S':
    case 'L':
    case 'R':
      return "SW update was completed successfully !!!";
    case 'F':
      return RowFailure(*cell.row);
    case 'C':
      return RequestFailed(21, "CLOSE");
    case 'N':
      return RequestFailed(6, "CMD_NOP");
    case 'H':
      return RequestFailed(1, "HELLO");
    case 'D':
      return RequestFailed(41, "DIAG_CONTROL_F");
    case 'E':
      return "Erase NAND Failed";
    case 'O':
      return "Programming OEMSBL Failed";
    case 'A':
      return "Programming amss Failed";
    default:
      return "?";
  }
}

void PrintTo(const MatrixCell& cell, std::ostream* os) {
  *os << cell.row->name << " / " << KindName(cell.kind);
}
