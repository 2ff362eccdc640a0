// End messages the tests expect a job to finish with, built the way the
// library words them.
#ifndef ODM_TESTS_SUPPORT_ENDMESSAGES_H
#define ODM_TESTS_SUPPORT_ENDMESSAGES_H

#include <string>

// A request the phone answered with a failure: "[<number>_an error occurred
// during the <request> processing of the request]".
inline std::string RequestFailed(int number, const std::string& request) {
  return "[" + std::to_string(number) + "_an error occurred during the " + request +
         " processing of the request]";
}

#endif  // ODM_TESTS_SUPPORT_ENDMESSAGES_H
