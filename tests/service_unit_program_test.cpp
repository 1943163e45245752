// The systemd unit of a gateway, as built for this build's programs: systemd
// accepts it, and its sandbox rates at most 3.0 ("OK") in systemd's own
// exposure rating. Skipped where systemd-analyze is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pc/host/process.h"
#include "testing/fake_machine.h"

namespace {

const std::string kUnit = std::string(KAVLO_BUILD_DIR) + "/packaging/kavlo-gateway@.service";

class ServiceUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pc::FakeMachine::HostFileExists(kUnit)) << kUnit;
    if (Analyze({"--version"}).exit_code != 0) GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
  }
  pc::ProcessResult Analyze(const std::vector<std::string>& args) {
    pc::ProcessSpec spec;
    spec.program = "systemd-analyze";
    spec.args = args;
    spec.env = {{"SYSTEMD_PAGER", ""}, {"SYSTEMD_COLORS", "0"}};
    spec.timeout_ms = 60000;
    pc::ProcessResult result;
    if (!pc::RunProcess(spec, &result).ok()) result.exit_code = -1;
    return result;
  }
  pc::FakeMachine fake_;
};

TEST_F(ServiceUnitTest, SystemdAcceptsIt) {
  // The manual pages it names are not installed from a build folder.
  pc::ProcessResult r = Analyze({"verify", "--man=no", kUnit});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find("kavlo-gateway"), std::string::npos) << r.out << r.err;
}

TEST_F(ServiceUnitTest, ItsSandboxRatesOk) {
  pc::ProcessResult r = Analyze({"security", "--no-pager", "--offline=yes", "--threshold=30", kUnit});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string label = "Overall exposure level for ";
  size_t at = r.out.find(label);
  ASSERT_NE(at, std::string::npos) << r.out << r.err;
  size_t colon = r.out.find(": ", at);
  ASSERT_NE(colon, std::string::npos) << r.out;
  double exposure = std::strtod(r.out.c_str() + colon + 2, nullptr);
  EXPECT_LE(exposure, 3.0) << r.out;
}

}  // namespace
