// The cells of the fault matrix: the phases of a job (rows), each with the
// request a fault is put on and the message the job ends with when that
// step fails, and the fault kinds of phone-sim (columns).
#ifndef ODM_TESTS_FAULT_MATRIX_MATRIX_CELLS_H
#define ODM_TESTS_FAULT_MATRIX_MATRIX_CELLS_H

#include <ostream>
#include <string>
#include <vector>

class MatrixJobTest;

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
  // Per kind, in the order of Kind: 'S' the job succeeds (after the
  // retries) with the phone holding the files; 'F' it fails with the row's
  // message; 'L' it succeeds although the phone lied (acknowledged a request
  // with its own answer code but did not carry it out: no host can see
  // that); 'R' it succeeds, but the phone took the resend of a header
  // block whose answer was lost for more header (a retry cannot be told
  // from the next part of a long header); the other letters are the messages of later steps that
  // the fault leads to (see ExpectedMessage).
  const char* outcomes;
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
std::string FaultText(const MatrixCell& cell, const MatrixJobTest& job);
char ExpectedOutcome(const MatrixCell& cell);
// gtest prints a cell by its row and kind.
void PrintTo(const MatrixCell& cell, std::ostream* os);
std::string ExpectedMessage(const MatrixCell& cell);

#endif  // ODM_TESTS_FAULT_MATRIX_MATRIX_CELLS_H
