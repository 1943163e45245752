// The Debian package as cpack builds it from this build: lintian finds
// nothing wrong with it (no error, no warning), and it carries what the
// gateway's operation needs. Skipped where lintian is not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/host/process.h"
#include "testing/fake_machine.h"

namespace {

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fake_.EnterTempDir();
    if (Run("lintian", {"--version"}).exit_code != 0) GTEST_SKIP() << "lintian is not installed";
    // Built into a folder of its own, so that a package built by hand in
    // the build folder is left alone.
    pc::ProcessResult built = Run("cpack", {"-G", "DEB", "-B", dir_}, KAVLO_BUILD_DIR);
    ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
    std::vector<std::string> names;
    ASSERT_TRUE(fake_.files.ListDir(dir_, &names).ok());
    for (const std::string& name : names) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".deb") deb_ = dir_ + "/" + name;
    }
    ASSERT_FALSE(deb_.empty()) << built.out;
  }
  pc::ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                        const std::string& cwd = "") {
    pc::ProcessSpec spec;
    spec.program = program;
    spec.args = args;
    spec.cwd = cwd;
    spec.timeout_ms = 300'000;
    pc::ProcessResult result;
    if (!pc::RunProcess(spec, &result).ok()) result.exit_code = -1;
    return result;
  }
  // The lines of `text` that begin with `prefix`.
  static std::string LinesStarting(const std::string& text, const std::string& prefix) {
    std::string found;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (text.compare(start, prefix.size(), prefix) == 0) found += text.substr(start, end - start + 1);
      start = end + 1;
    }
    return found;
  }

  pc::FakeMachine fake_;
  std::string dir_, deb_;
};

TEST_F(PackageTest, LintianFindsNoErrorAndNoWarning) {
  pc::ProcessResult r = Run("lintian", {"--tag-display-limit", "0", deb_});
  std::string all = r.out + r.err;
  EXPECT_EQ(LinesStarting(all, "E: "), "") << all;
  EXPECT_EQ(LinesStarting(all, "W: "), "") << all;
}

TEST_F(PackageTest, ItCarriesWhatTheGatewaysOperationNeeds) {
  pc::ProcessResult files = Run("dpkg-deb", {"--contents", deb_});
  ASSERT_EQ(files.exit_code, 0) << files.err;
  for (const char* path : {"./usr/bin/gwy", "./usr/lib/kavlo/gwy-mail", "./usr/bin/adaptertalk",
                           "./usr/share/man/man1/adaptertalk.1.gz", "./usr/share/man/man1/gwy.1.gz",
                           "./usr/share/doc/kavlo/copyright", "./usr/share/doc/kavlo/changelog.gz", "./usr/share/doc/kavlo/README.md",
                           "./usr/share/doc/kavlo/doc/mail-server.md", "./etc/kavlo/main.conf",
                           "./usr/lib/kavlo/install/disk1/INSTHAS.DAT", "./usr/lib/systemd/system/kavlo-gateway@.service"}) {
    EXPECT_NE(files.out.find(std::string(path) + "\n"), std::string::npos) << path << "\n" << files.out;
  }
  EXPECT_EQ(files.out.find("./usr/share/kavlo/install"), std::string::npos) << "programs do not go under share/";

  // The libraries gwy-mail loads when a mail first needs them are not
  // linked, so only the package's own Depends brings them.
  pc::ProcessResult depends = Run("dpkg-deb", {"--field", deb_, "Depends"});
  for (const char* package : {"libgmime-3.0", "libicu", "libxml2"}) {
    EXPECT_NE(depends.out.find(package), std::string::npos) << package << " not in Depends: " << depends.out;
  }

  pc::ProcessResult conffiles = Run("dpkg-deb", {"--info", deb_, "conffiles"});
  EXPECT_EQ(conffiles.out, "/etc/kavlo/main.conf\n") << conffiles.err;
  pc::ProcessResult prerm = Run("dpkg-deb", {"--info", deb_, "prerm"});
  EXPECT_NE(prerm.out.find("deb-systemd-invoke stop 'kavlo-gateway@*.service'"), std::string::npos) << prerm.out;

  // The unit reads the instance's configuration through gwy run.
  std::string unpacked = dir_ + "/root";
  ASSERT_EQ(Run("dpkg-deb", {"--extract", deb_, unpacked}).exit_code, 0);
  std::string unit = pc::FakeMachine::ReadHostFile(unpacked + "/usr/lib/systemd/system/kavlo-gateway@.service");
  EXPECT_NE(unit.find("\nExecStart=/usr/bin/gwy run --config /etc/kavlo/%i.conf /var/lib/kavlo/%i/GWY\n"),
            std::string::npos)
      << unit;
  EXPECT_EQ(unit.find("EnvironmentFile="), std::string::npos) << "one reader of the file: gwy";
}

}  // namespace
