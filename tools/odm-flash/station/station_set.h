// The image set a station flashes. It is read once into a folder of its
// own, and that copy is checked and flashed: a file changed in the middle
// of a shift cannot slip under a job unchecked. Before every job the files
// are compared with the copy (size, time, content hash); when any changed,
// the set is read, copied and checked anew.
#ifndef ODM_FLASH_TOOL_STATION_SET_H
#define ODM_FLASH_TOOL_STATION_SET_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "flash/flash_command.h"
#include "image_set/image_set.h"

namespace odmtool {

class StationSet {
 public:
  enum class Outcome { kUnchanged, kAccepted, kRefused, kError };
  using Show = std::function<void(const char* severity, const Finding& f)>;

  // source: the set as given; folder: where its copies go (set-1, set-2, ...).
  StationSet(const SetArgs& source, std::string folder)
      : source_(source), copy_(source), folder_(std::move(folder)) {}

  // Copies and checks the set when it is new or changed since its last
  // copy; the check's findings go to show, naming the given files.
  // kRefused: it has problems (flashed all the same when force, *forced
  // then set). kError: it could not be copied (*error).
  Outcome Refresh(bool force, const Show& show, bool* forced, std::string* error);

  // The checked copy, for the jobs.
  const SetArgs& files() const { return copy_; }
  // The copy's fingerprint, taken before its check (image_set.h): a job
  // takes the check's word only while its files still match it.
  const std::string& fingerprint() const { return checked_; }

 private:
  bool TakeCopy(std::string* error);

  SetArgs source_;
  SetArgs copy_;
  std::string folder_;
  std::string changeMark_;  // size, time and hash of the files the copy was made from
  std::string checked_;     // the copy's fingerprint
  int copies_ = 0;
  std::vector<std::pair<std::string, std::string>> folders_;  // copy's folder, given folder
};

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_STATION_SET_H
