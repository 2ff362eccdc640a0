// The fault matrix as a table: per phase of a job, what each fault kind
// leads to (the message the job ends with, and how often the phone carried
// out the request that met the fault), and the fault rule of every cell.
#include "matrix_cells.h"

#include "matrix_fixture.h"
#include "protocol/DownloadProtocol.h"
#include "support/end_messages.h"

namespace {

// Columns: none badfcs split late reject log status code garbage hangup trickle.
const std::vector<MatrixRow> kRows = {
    {"DIAG version read", "VERSION_READ@1", nullptr, 0, "Version hex read failed!", "SSSSSFSFSFS",
     "11111001111"},
    {"DIAG download switch", "DIAG_DLOAD_F@1", nullptr, 0, "", "SSSSNSNSSFS", "11110101111"},
    {"boot downloader NOP", "CMD_NOP@1", nullptr, 0, "", "SSSSSFSFSFS", "11111001111"},
    {"boot downloader model ID", "CMD_READ_QFUSE_MODEL_ID_REQ@1", nullptr, 0, "", "SSSSSFSFSFS",
     "11111001111"},
    {"loader download", "CMD_WRITE@2", nullptr, 0, "Flash program module was not transffered",
     "SSSSSFSFSFS", "11111001111"},
    {"loader start", "CMD_GO@1", nullptr, 0, "Flash program module was not transffered",
     "SSSSSHHSSFS", "11111001111"},
    {"streaming start (HELLO)", "HELLO@1", nullptr, 0, "", "SSSSFFSFSFS", "11110001111"},
    {"partition table", "PARTITION_TABLE@1", nullptr, 0, "Programming MI Partition Table Failed",
     "SSSSFFSFSES", "111100x1111"},
    {"partition erase", "ERASE_BLOCK@100", nullptr, 0, "Erase NAND Failed", "SSSSFFSFSFS",
     "11110001111", "", true},
    {"QCSBL header", nullptr, "QCSBLHD", 0, "Programming QCSBLHD Failed", "SSSSFFSFSCS",
     "11110001111"},
    {"QCSBL", nullptr, "QCSBL", 1, "Programming QCSBLHD Failed", "SSSSFFSFSCS", "11110001111"},
    {"OEMSBL header", "OPEN_IMAGE@3", nullptr, 0, "Programming OEMSBLHD Failed", "SSSSFFFFSOS",
     "12120001111", "header stored"},
    {"OEMSBL", nullptr, "OEMSBL", 1, "Programming OEMSBL Failed", "SSSSFFSFSFS", "11110001111"},
    {"AMSS header", "OPEN_IMAGE@4", nullptr, 0, "Programming AMSS_HD Failed", "SSSSFFFFSAS",
     "12120001111", "header stored"},
    {"AMSS", nullptr, "AMSS", 2, "Programming amss Failed", "SSSSFFSFSFS", "11110001111"},
    {"LANGUAGE", nullptr, "LANGUAGE", 1, "Language writing failed", "SSSSFFSFSCS", "11110001111"},
    {"FLEX", nullptr, "FLEX", 1, "Programming FLEX Failed", "SSSSFFSFSCS", "11110001111"},
    {"FLEX_FS", nullptr, "FLEX_FS", 1, "Programming FLEX_FS Failed", "SSSSFFSFSCS", "11110001111"},
    {"EFS format", "OPEN_IMAGE@8", nullptr, 0, "", "SSSSFFFFSFS", "11110001111"},
    // A late RESET answer keeps the phone in its loader until the answer is
    // out, so the resend is carried out too.
    {"reset", "RESET@1", nullptr, 0, "", "SFSSFFDFSFS", "11120001111", "reset carried out"},
    // A refurbish request the phone refused (reject) ends the job. A status
    // byte in its answer is a field the protocol does not read: the job
    // ends in success, and the phone did not carry the request out. A split
    // answer is read whole within the DIAG read's window (matrix_fixture.h).
    {"refurbish DIAG_CONTROL_F", "DIAG_CONTROL_F@1", nullptr, 0, "", "SSSSFSSSSFS", "12120102111",
     "control request carried out"},
    {"refurbish DIAG_ZAN_CMD_F", "DIAG_ZAN_CMD_F@1", nullptr, 0, "", "SSSSFSSSSFS", "12120102111",
     "count raised"},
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
  } named[] = {
      {"DIAG_DLOAD_F", DIAG_DLOAD_F, "DIAG_DLOAD_F"},
      {"CMD_NOP", CMD_NOP, "CMD_NOP"},
      {"CMD_READ_QFUSE_MODEL_ID_REQ", CMD_READ_QFUSE_MODEL_ID_REQ, "CMD_READ_QFUSE_MODEL_ID_REQ"},
      {"HELLO", HELLO, "HELLO"},
      {"OPEN_IMAGE", OPEN_MODE_CEFS_APP_IMG, "OPEN_MODE_CEFS_APP_IMG"},
      {"RESET", RESET, "RESET"},
      {"DIAG_CONTROL_F", DIAG_CONTROL_F, "DIAG_CONTROL_F"},
      {"DIAG_ZAN_CMD_F", DIAG_ZAN_CMD_F, "DIAG_ZAN_CMD_F"}};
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

std::string FaultText(const MatrixCell& cell, const PhoneRoad& road) {
  std::string target;
  if (cell.row->target != nullptr) {
    target = cell.row->target;
  } else {
    const int at = road.FindBlock(cell.row->streamImage, cell.row->blockOffset);
    target = at < 0 ? "?" : road.Steps()[static_cast<size_t>(at)].Target();
  }
  // A line that trickles does so for every answer from the phase on; a
  // single trickled answer would pass on the retry alone.
  if (cell.kind == Kind::kTrickle) {
    target += "+";
  }
  return target + "=" + kFaultArgs[static_cast<int>(cell.kind)];
}

char ExpectedCarried(const MatrixCell& cell) {
  return cell.row->carried[static_cast<int>(cell.kind)];
}

std::string SuccessText(const MatrixCell& cell) {
  switch (ExpectedCarried(cell)) {
    case '0':
      return "ok (phone lied)";
    case 'x':
      return "ok (erased)";
    case '2':
      return std::string("ok (") + cell.row->repeated + " twice)";
    case '3':
      return std::string("ok (") + cell.row->repeated + " 3 times)";
    default:
      return "ok";
  }
}

char ExpectedOutcome(const MatrixCell& cell) {
  return cell.row->outcomes[static_cast<int>(cell.kind)];
}

std::string ExpectedMessage(const MatrixCell& cell) {
  switch (ExpectedOutcome(cell)) {
    case 'S':
      return "SW update was completed successfully !!!";
    case 'F':
      return RowFailure(*cell.row);
    case 'C':
      return RequestFailed(CLOSE, "CLOSE");
    case 'N':
      return RequestFailed(CMD_NOP, "CMD_NOP");
    case 'H':
      return RequestFailed(HELLO, "HELLO");
    case 'D':
      return RequestFailed(DIAG_CONTROL_F, "DIAG_CONTROL_F");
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
