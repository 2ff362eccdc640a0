// How the station shows its ports: on a terminal one line per port, redrawn
// in place; otherwise plain event lines; or JSON Lines, each event with its
// port.
#ifndef ODM_FLASH_TOOL_STATION_VIEW_H
#define ODM_FLASH_TOOL_STATION_VIEW_H

#include <memory>
#include <string>
#include <vector>

#include "station/station_model.h"

namespace odmtool {

class Output;

// kWarning: the running job's warning, in the port's last message.
enum class PortEvent { kJobStart, kStatus, kJobEnd, kAwaitPhone, kWarning };

struct StationEnd {
  int exitCode = 0;
  double seconds = 0;
  std::string timeline;  // the SVG's path; "" when it could not be written
  std::string workDir;   // the folder of the ports' folders
  bool interrupted = false;
};

class StationView {
 public:
  enum class Kind { kTerminal, kPlain, kJson };
  virtual ~StationView() = default;
  virtual void On(PortEvent event, const PortRecord& port, double now) = 0;
  // Called on every turn of the station's loop.
  virtual void Tick(const std::vector<PortRecord>& ports, double now) = 0;
  virtual void Note(const std::string& text) = 0;
  virtual void Finish(const std::vector<PortRecord>& ports, const StationEnd& end) = 0;
};

// One port's line on the terminal, at most columns wide (0: no limit);
// failed: the port's last job failed (the caller colours the line).
std::string PortLine(const PortRecord& port, double now, size_t columns);

// The JSON Lines events (docs/odm-flash.md tells the schema).
std::string PortEventJson(PortEvent event, const PortRecord& port, double now);
std::string SummaryJson(const std::vector<PortRecord>& ports, const StationEnd& end);

std::unique_ptr<StationView> MakeStationView(StationView::Kind kind, Output& out, int columns);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_STATION_VIEW_H
