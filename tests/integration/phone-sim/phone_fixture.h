// A phone serving on its pty in a folder of the test's own, and a host line
// opened on its link.
#ifndef TESTS_PHONE_SIM_PHONE_FIXTURE_H
#define TESTS_PHONE_SIM_PHONE_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "host_line.h"
#include "serve/phone_sim.h"

namespace phonetest {

inline std::string MakeTempDir() {
  char pattern[] = "/tmp/phone-sim-test-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir != nullptr ? dir : "";
}

class PhoneTest : public ::testing::Test {
 protected:
  // Short restarts keep the tests quick; the tests that need the phone in a
  // given software start it there.
  phonesim::PhoneOptions Options(phonesim::Mode mode = phonesim::Mode::kDiag) {
    phonesim::PhoneOptions options;
    options.linkDirs = {m_dir};
    options.portNumber = 7;
    options.startMode = mode;
    options.engine.dloadRestartMs = 100;
    options.engine.resetRestartMs = 100;
    options.replugMs = 100;
    return options;
  }

  void StartPhone(const phonesim::PhoneOptions& options) {
    m_phone = std::make_unique<phonesim::PhoneSim>(options);
    std::string error;
    ASSERT_TRUE(m_phone->Start(&error)) << error;
    m_host = std::make_unique<HostLine>(m_phone->LinkPath());
    ASSERT_TRUE(m_host->Open());
  }

  void StartPhone(phonesim::Mode mode = phonesim::Mode::kDiag) { StartPhone(Options(mode)); }

  bool WaitForMode(phonesim::Mode mode) {
    return m_phone->WaitUntil([mode](const phonesim::PhoneState& s) { return s.mode == mode; },
                              milliseconds(5000));
  }

  void TearDown() override {
    m_host.reset();
    m_phone.reset();
    if (!m_dir.empty()) {
      std::string command = "rm -rf '" + m_dir + "'";
      ASSERT_EQ(system(command.c_str()), 0);
    }
  }

  std::string m_dir = MakeTempDir();
  std::unique_ptr<phonesim::PhoneSim> m_phone;
  std::unique_ptr<HostLine> m_host;
};

}  // namespace phonetest

#endif  // TESTS_PHONE_SIM_PHONE_FIXTURE_H
