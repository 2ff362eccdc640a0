// The station's folders: its work folder, made new for every shift unless
// one is given, and one folder per port holding the port's copy of the
// library, its logpath.ini and its log, locked by the station that uses it.
#ifndef ODM_FLASH_TOOL_STATION_FOLDERS_H
#define ODM_FLASH_TOOL_STATION_FOLDERS_H

#include <memory>
#include <string>

#include "station/station_model.h"
#include "station/station_process.h"

namespace odmtool {

// A new folder under the user's data folder named by the date and time
// ("odm-flash/station/2026-12-11_04-05-12"); "" with *error.
std::string NewWorkFolder(std::string* error);

// Makes port.dir, takes it (null with *error when another station has it),
// places the library there and points logpath.ini at the port's log.
std::unique_ptr<FolderLock> PreparePortDir(const std::string& library, PortRecord& port,
                                           std::string* error);

// Copies from to to unless to holds the same bytes already. A new copy is
// written beside it and renamed into place, so that a program that has the
// old file loaded keeps its own.
bool PlaceFile(const std::string& from, const std::string& to, std::string* error);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_STATION_FOLDERS_H
