// Names for the cases of parameterised tests, made from what a case is (a
// request in hex, a command line, a fault rule), so that a test list and a
// failure read as that case rather than as the bytes of its struct.
// GoogleTest takes only letters, digits and '_' in a case name.
#ifndef ODM_TESTS_SUPPORT_PARAM_NAME_H
#define ODM_TESTS_SUPPORT_PARAM_NAME_H

#include <cctype>
#include <initializer_list>
#include <string>

// The parts joined by '_', each run of other characters one '_'; "empty"
// when nothing is left.
inline std::string ParamName(std::initializer_list<std::string> parts) {
  std::string name;
  for (const std::string& part : parts) {
    for (char c : part + " ") {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        name += c;
      } else if (!name.empty() && name.back() != '_') {
        name += '_';
      }
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "empty" : name;
}

// A port name as a case name: the device prefix \\.\, a minus and a space
// spelt out, so that "COM-1", "COM 1" and "COM1" stay apart.
inline std::string PortParamName(const char* port) {
  if (port == nullptr) return "null";
  std::string text = port;
  std::string spelt;
  if (text.rfind("\\\\.\\", 0) == 0) {
    spelt = "device ";
    text = text.substr(4);
  }
  for (char c : text) {
    spelt += c == '-'   ? std::string(" minus ")
             : c == ' ' ? std::string(" space ")
                        : std::string(1, c);
  }
  return ParamName({spelt});
}

#endif  // ODM_TESTS_SUPPORT_PARAM_NAME_H
