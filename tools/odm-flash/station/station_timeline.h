// The station's timeline as an SVG picture: one row per port, each stage of
// each job a coloured bar over time, failures marked with their message,
// and an axis in seconds.
#ifndef ODM_FLASH_TOOL_STATION_TIMELINE_H
#define ODM_FLASH_TOOL_STATION_TIMELINE_H

#include <string>
#include <vector>

#include "station/station_model.h"

namespace odmtool {

// seconds: the station's whole run, the axis's length.
std::string TimelineSvg(const std::vector<PortRecord>& ports, double seconds);

// Text made safe for XML character data and attribute values.
std::string XmlEscaped(const std::string& text);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_STATION_TIMELINE_H
