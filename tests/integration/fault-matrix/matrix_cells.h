// The cells of the fault matrix: the phases of a job (rows), each with the
// request a fault is put on and the message the job ends with when that
// step fails, and the fault kinds of phone-sim (columns).
#ifndef ODM_TESTS_FAULT_MATRIX_MATRIX_CELLS_H
#define ODM_TESTS_FAULT_MATRIX_MATRIX_CELLS_H

#include <ostream>
#include <string>
#include <vector>

class PhoneRoad;

enum class Kind {
  kNone,
  kBadFcs,
  kSplit,
  kLate,
  kReject,
  kLog,
  kStatus,
  kCode,
  kGarbage,
  kHangup,
  kTrickle,  // the answer in 3-byte pieces, as a real line brings it
};

struct MatrixRow {
  const char* name;
  // The request and its occurrence (e.g. "CMD_WRITE@2"); rows whose
  // occurrence depends on the image sizes name the image instead.
  const char* target;
  const char* streamImage;  // first STREAM_WRITE of this image, plus blockOffset
  int blockOffset;
  const char* failure;  // the message when this step fails
  // Per kind, in the order of Kind: 'S' the job succeeds; 'F' it fails with
  // the row's message; the other letters are the messages of later steps
  // that the fault leads to (see ExpectedMessage).
  const char* outcomes;
  // Per kind: how often the phone carried out the faulted request, as its
  // state shows it. '0' not at all (the fault replaced its answer and no
  // resend was carried out), '1' once; '2' and '3' where a request whose
  // effect adds up (a header block, a count increase, a control request)
  // was carried out again because its answer was lost. 'x': the phone was
  // taken for one whose partition table differs (its table was not stored,
  // the host erased and forced it). Whatever the job's end, the phone must
  // hold the road up to this request, this request so often, and, after a
  // success, every later step.
  const char* carried;
  // What a repeated request leaves behind, for the table ("header stored").
  const char* repeated = "";
  bool differentTable = false;  // the phone holds another partition table (erase)
};

struct MatrixCell {
  const MatrixRow* row;
  Kind kind;
};

const char* KindName(Kind kind);
std::vector<MatrixCell> AllCells();
const std::vector<MatrixRow>& Rows();
std::vector<Kind> Kinds();
std::string CellName(const MatrixCell& cell);
std::string FaultText(const MatrixCell& cell, const PhoneRoad& road);
char ExpectedOutcome(const MatrixCell& cell);
// How often the phone carried out the faulted request (see MatrixRow).
char ExpectedCarried(const MatrixCell& cell);
// The table's text for a success: "ok", or the outcome it names.
std::string SuccessText(const MatrixCell& cell);
// gtest prints a cell by its row and kind.
void PrintTo(const MatrixCell& cell, std::ostream* os);
std::string ExpectedMessage(const MatrixCell& cell);

#endif  // ODM_TESTS_FAULT_MATRIX_MATRIX_CELLS_H
