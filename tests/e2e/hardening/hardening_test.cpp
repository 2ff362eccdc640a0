// The Linux binaries carry the hardening a distribution builds with: full
// RELRO with immediate binding, the stack protector, fortified libc calls
// and control-flow protection. Checked on the shipped library, the tools
// and this test program itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run.h"

namespace {

struct Binary {
  const char* name;
  std::string path;
  bool fortified;  // calls a libc function that _FORTIFY_SOURCE checks
};

// Names the binary in test listings (instead of its bytes).
void PrintTo(const Binary& binary, std::ostream* out) { *out << binary.name; }

class Hardening : public testing::TestWithParam<Binary> {
 protected:
  void SetUp() override {
    if (!ODM_HARDENED) {
      GTEST_SKIP() << "built with ODM_HARDENING=OFF";
    }
  }
  std::string Read(const std::string& options) {
    RunResult r = RunCommand("readelf -W " + options + " " + ShellQuote(GetParam().path));
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }
};

TEST_P(Hardening, FullRelroAndBindNow) {
  EXPECT_NE(Read("-l").find("GNU_RELRO"), std::string::npos);
  std::string dynamic = Read("-d");
  EXPECT_NE(dynamic.find("(FLAGS)              BIND_NOW"), std::string::npos) << dynamic;
  EXPECT_NE(dynamic.find("Flags: NOW"), std::string::npos) << dynamic;
}

TEST_P(Hardening, StackProtectorAndFortifiedCalls) {
  std::string symbols = Read("--dyn-syms");
  EXPECT_NE(symbols.find(" __stack_chk_fail@"), std::string::npos);
  if (GetParam().fortified) {
    EXPECT_NE(symbols.find(" __snprintf_chk@"), std::string::npos) << "fortified snprintf";
  }
}

TEST_P(Hardening, ControlFlowProtection) {
  RunResult code = RunCommand("objdump -d --no-show-raw-insn " + ShellQuote(GetParam().path) +
                              " | grep -c endbr64");
  EXPECT_GT(std::stoi(code.output), 10) << "functions start with endbr64";
}

std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

INSTANTIATE_TEST_SUITE_P(Shipped, Hardening,
                         testing::Values(Binary{"library", ODM_SHARED_LIB, true},
                                         Binary{"odm_flash", ODM_FLASH_TOOL, true},
                                         Binary{"phone_sim", ODM_PHONE_SIM, false},
                                         Binary{"this_test", Self(), false}),
                         [](const testing::TestParamInfo<Binary>& info) {
                           return info.param.name;
                         });

}  // namespace
