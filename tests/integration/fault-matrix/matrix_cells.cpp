#include "matrix_cells.h"

#include "matrix_fixture.h"

namespace {

std::string RequestFailed(int number, const std::string& request) {
  return "[" + std::to_string(number) + "_an error occurred during the " + request +
         " processing of the request]";
}

// Columns: none badfcs split late reject log status code garbage hangup.
const std::vector<MatrixRow> kRows = {
    {"DIAG version read", "VERSION_READ@1", nullptr, 0, "Version hex read failed!", "SSSSSFSFSF"},
    {"DIAG download switch", "DIAG_DLOAD_F@1", nullptr, 0, "", "SSSSNSNSS?"},
    {"boot downloader NOP", "CMD_NOP@1", nullptr, 0, "", "SSSSSFSFSF"},
    {"boot downloader model ID", "CMD_READ_QFUSE_MODEL_ID_REQ@1", nullptr, 0, "", "SSSSSFSFSF"},
    {"loader download", "CMD_WRITE@2", nullptr, 0, "Flash program module was not transffered",
     "SSSSSFLFSF"},
    {"loader start", "CMD_GO@1", nullptr, 0, "Flash program module was not transffered",
     "SSSSSHHSSF"},
    {"streaming start (HELLO)", "HELLO@1", nullptr, 0, "", "SSSSFFSFSF"},
    {"partition table", "PARTITION_TABLE@1", nullptr, 0, "Programming MI Partition Table Failed",
     "SSSSFFSFSE"},
    {"partition erase", "ERASE_BLOCK@100", nullptr, 0, "Erase NAND Failed", "SSSSFFLFSF", true},
    {"QCSBL header", nullptr, "QCSBLHD", 0, "Programming QCSBLHD Failed", "SSSSFFLFSC"},
    {"QCSBL", nullptr, "QCSBL", 1, "Programming QCSBLHD Failed", "SSSSFFLFSC"},
    {"OEMSBL header", "OPEN_IMAGE@3", nullptr, 0, "Programming OEMSBLHD Failed", "SRSRFFFFSO"},
    {"OEMSBL", nullptr, "OEMSBL", 1, "Programming OEMSBL Failed", "SSSSFFLFSF"},
    {"AMSS header", "OPEN_IMAGE@4", nullptr, 0, "Programming AMSS_HD Failed", "SRSRFFFFSA"},
    {"AMSS", nullptr, "AMSS", 2, "Programming amss Failed", "SSSSFFLFSF"},
    {"LANGUAGE", nullptr, "LANGUAGE", 1, "Language writing failed", "SSSSFFLFSC"},
    {"FLEX", nullptr, "FLEX", 1, "Programming FLEX Failed", "SSSSFFLFSC"},
    {"FLEX_FS", nullptr, "FLEX_FS", 1, "Programming FLEX_FS Failed", "SSSSFFLFSC"},
    {"EFS format", "OPEN_IMAGE@8", nullptr, 0, "", "SSSSFFFFSF"},
    {"reset", "RESET@1", nullptr, 0, "", "SFSSFFDFSF"},
    {"refurbish DIAG_CONTROL_F", "DIAG_CONTROL_F@1", nullptr, 0, "", "SSSSSSSSS?"},
    {"refurbish DIAG_ZAN_CMD_F", "DIAG_ZAN_CMD_F@1", nullptr, 0, "", "SSSSSSSSS?"},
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

const char* const kFaultArgs[] = {"none",    "badfcs",           "split",  "late",
                                  "reject",  "log:hostile line", "status", "code:99",
                                  "garbage", "hangup:0:60000"};

}  // namespace

const char* KindName(Kind kind) {
  static const char* const kNames[] = {"none", "badfcs", "split", "late",    "reject",
                                       "log",  "status", "code",  "garbage", "hangup"};
  return kNames[static_cast<int>(kind)];
}

const std::vector<MatrixRow>& Rows() { return kRows; }

std::vector<Kind> Kinds() {
  std::vector<Kind> kinds;
  for (int k = 0; k <= static_cast<int>(Kind::kHangup); ++k) {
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
