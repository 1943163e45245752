// The set-up of a fresh machine: scripts/deps.sh, run on a PATH of stubs that
// play the package tools and a system without some packages, and CMake
// configured without GoogleTest or without GMime; and the floors check of the
// configure step on trees of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pc/host/process.h"
#include "testing/fake_machine.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Stubs of the tools the script asks. A package counts as installed when the
// stub folder holds a file of its probe's name (pkg-config module, header,
// program); `apt-get install` installs by making those files, unless
// STUB_APT_FAILS is set. Every apt-get call is logged.
const char* const kAptGet = R"(#!/bin/bash
echo "apt-get $*" >> "$STUB/log"
[ "$1" = install ] || exit 0
[ -n "${STUB_APT_FAILS:-}" ] && exit 0
for p in "$@"; do
  case "$p" in
    libgmime-3.0-dev) touch "$STUB/pc-gmime-3.0" ;;
    libgtest-dev) touch "$STUB/header-gtest_gtest.h" ;;
    tmux) touch "$STUB/bin/tmux"; chmod +x "$STUB/bin/tmux" ;;
  esac
done
)";
const char* const kPkgConfig = R"(#!/bin/bash
[ "$1" = --exists ] && [ -e "$STUB/pc-$2" ]
)";
const char* const kCompiler = R"(#!/bin/bash
read -r line
header=${line#'#include <'}
header=${header%'>'}
[ -e "$STUB/header-${header//\//_}" ]
)";
const char* const kId = R"(#!/bin/bash
[ "$1" = -u ] && echo "${STUB_UID:-1000}"
)";
// sudo -n works when STUB_SUDO is "nopasswd"; it asks for a password otherwise.
const char* const kSudo = R"(#!/bin/bash
[ "$1" = -n ] || exit 1
shift
[ "${STUB_SUDO:-}" = nopasswd ] || exit 1
echo "sudo $*" >> "$STUB/log"
exec "$@"
)";
const char* const kPresent = "#!/bin/bash\nexit 0\n";

class DepsScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fake_.EnterTempDir();
    MakeStubs("first");
  }
  // A stub folder `name` of its own, where nothing has been installed yet.
  void MakeStubs(const std::string& name) {
    stub_ = root_ + "/" + name;
    ASSERT_EQ(::mkdir(stub_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((stub_ + "/bin").c_str(), 0700), 0);
    Tool("apt-get", kAptGet);
    Tool("pkg-config", kPkgConfig);
    Tool("g++", kCompiler);
    Tool("id", kId);
    for (const char* present : {"cmake", "make"}) Tool(present, kPresent);
    // What the script itself runs.
    for (const char* tool : {"bash", "env", "touch", "chmod", "true"}) {
      ASSERT_EQ(::symlink(("/usr/bin/" + std::string(tool)).c_str(), (stub_ + "/bin/" + tool).c_str()), 0);
    }
    // Installed: everything but GMime, GoogleTest and tmux.
    for (const char* file : {"pc-icu-uc", "pc-libxml-2.0", "header-ncurses.h", "header-gmock_gmock.h"}) {
      pc::FakeMachine::WriteHostFile(stub_ + "/" + file, "");
    }
  }
  void Tool(const std::string& name, const char* text) {
    std::string path = stub_ + "/bin/" + name;
    pc::FakeMachine::WriteHostFile(path, text);
    ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
  }
  pc::ProcessResult Deps(const std::vector<std::string>& args, const Env& env) {
    pc::ProcessSpec spec;
    spec.program = "/bin/bash";
    spec.args = {std::string(KAVLO_SOURCE_DIR) + "/scripts/deps.sh"};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.env = {{"PATH", stub_ + "/bin"}, {"STUB", stub_}, {"CXX", ""}, {"KAVLO_DEPS", ""}};
    spec.env.insert(spec.env.end(), env.begin(), env.end());
    spec.timeout_ms = 60000;
    pc::ProcessResult result;
    EXPECT_TRUE(pc::RunProcess(spec, &result).ok());
    return result;
  }
  std::string Log() {
    std::string path = stub_ + "/log";
    return pc::FakeMachine::HostFileExists(path) ? pc::FakeMachine::ReadHostFile(path) : "";
  }

  pc::FakeMachine fake_;
  std::string root_, stub_;
};

// Without a way to install, the script stops with the one line to run; the
// build set leaves the test libraries out.
TEST_F(DepsScriptTest, WithoutAWayToInstallItPrintsTheLineToRun) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Env env;
    bool with_sudo;
    const char* line;
  };
  const Case cases[] = {
      {"no sudo", {"test"}, {}, false, "Run as root:\n\n    apt-get install libgmime-3.0-dev libgtest-dev tmux\n"},
      {"the build alone", {"build"}, {}, false, "Run as root:\n\n    apt-get install libgmime-3.0-dev\n"},
      {"sudo asks for a password", {"test"}, {}, true, "Run:\n\n    sudo apt-get install libgmime-3.0-dev libgtest-dev tmux\n"},
      {"root, only checking", {"build", "postfix"}, {{"STUB_UID", "0"}, {"KAVLO_DEPS", "check"}}, false,
       "Run as root:\n\n    apt-get install libgmime-3.0-dev postfix\n"},
  };
  for (const Case& c : cases) {
    if (c.with_sudo) {
      Tool("sudo", kSudo);
    } else {
      ::unlink((stub_ + "/bin/sudo").c_str());
    }
    pc::ProcessResult r = Deps(c.args, c.env);
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_EQ(Log(), "") << c.what << ": nothing installed";
  }
}

TEST_F(DepsScriptTest, RootOrSudoWithoutPasswordInstallsWhatIsMissing) {
  struct Case {
    const char* what;
    Env env;
    const char* log;
  };
  const Case cases[] = {
      {"root", {{"STUB_UID", "0"}},
       "apt-get update -qq\napt-get install -y -qq libgmime-3.0-dev libgtest-dev tmux\n"},
      {"sudo -n", {{"STUB_SUDO", "nopasswd"}},
       "sudo true\nsudo apt-get update -qq\napt-get update -qq\n"
       "sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libgmime-3.0-dev libgtest-dev tmux\n"
       "apt-get install -y -qq libgmime-3.0-dev libgtest-dev tmux\n"},
  };
  for (const Case& c : cases) {
    MakeStubs(c.what);
    Tool("sudo", kSudo);
    pc::ProcessResult r = Deps({"test"}, c.env);
    EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(Log(), c.log) << c.what;
    // Now that all is there, a second run finds nothing to do.
    ASSERT_EQ(::unlink((stub_ + "/log").c_str()), 0);
    r = Deps({"test"}, c.env);
    EXPECT_EQ(r.exit_code, 0) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(Log(), "") << c.what;
  }
}

TEST_F(DepsScriptTest, AnInstallThatLeavesAPackageMissingFails) {
  pc::ProcessResult r = Deps({"build"}, {{"STUB_UID", "0"}, {"STUB_APT_FAILS", "1"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("deps: still missing after the install: libgmime-3.0-dev"), std::string::npos) << r.err;
}

// CMake's text with every run of blanks and line ends as one blank (it wraps
// its messages).
std::string Flowed(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out.push_back(blank ? ' ' : c);
  }
  return out;
}

// CMake on a machine without a package: the tests are left out where they
// are not asked for, and a missing package is named by its Debian name.
class ConfigureTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fake_.EnterTempDir(); }
  pc::ProcessResult Configure(std::vector<std::string> args, const Env& env = {}) {
    pc::ProcessSpec spec;
    spec.program = "cmake";
    spec.args = {"-S", KAVLO_SOURCE_DIR, "-B", dir_ + "/build"};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.env = env;
    spec.timeout_ms = 300'000;
    pc::ProcessResult result;
    EXPECT_TRUE(pc::RunProcess(spec, &result).ok());
    return result;
  }

  pc::FakeMachine fake_;
  std::string dir_;
};

TEST_F(ConfigureTest, WithoutGoogleTestTheProgramsConfigureAndTheTestsAreLeftOut) {
  pc::ProcessResult r = Configure({"-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("tests and benchmarks left out (to build them, install the Debian packages libgtest-dev "
                       "libgmock-dev)"),
            std::string::npos)
      << r.out;
  std::string makefile = pc::FakeMachine::ReadHostFile(dir_ + "/build/Makefile");
  EXPECT_NE(makefile.find("\nkavloins:"), std::string::npos);
  EXPECT_EQ(makefile.find("\npc_unit_tests:"), std::string::npos);
  EXPECT_EQ(makefile.find("\nkavlo_testing:"), std::string::npos);

  r = Configure({"-DKAVLO_TESTS=ON"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(Flowed(r.err).find("install the Debian packages libgtest-dev libgmock-dev"), std::string::npos) << r.err;
}

TEST_F(ConfigureTest, AMissingLibraryIsNamedByItsDebianPackage) {
  std::string stub = dir_ + "/pkg-config";
  pc::FakeMachine::WriteHostFile(stub,
                                 "#!/bin/bash\nfor a in \"$@\"; do [ \"$a\" = gmime-3.0 ] && exit 1; done\n"
                                 "exec /usr/bin/pkg-config \"$@\"\n");
  ASSERT_EQ(::chmod(stub.c_str(), 0700), 0);
  pc::ProcessResult r = Configure({"-DKAVLO_TESTS=OFF"}, {{"PKG_CONFIG", stub}});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(Flowed(r.err).find("install the Debian package libgmime-3.0-dev"), std::string::npos) << r.err;
}

// The floors check (cmake/KavloFloors.cmake) on a small tree: one source file
// that includes one header.
TEST(FloorsCheckTest, RefusesAnIncludeFromALowerFloorOrAnotherTower) {
  struct Case {
    const char* source;
    const char* header;
    const char* refusal;  // "" when the include is allowed
  } cases[] = {
      {"driver/d.cpp", "lists/l.h", ""},
      {"gateway/spool/s.cpp", "server/core/c.h", ""},
      {"gateway/mail/m.cpp", "gateway/spool/s.h", ""},
      {"adapter/a.cpp", "itelex/i.h", ""},
      {"driver/d.cpp", "server/core/c.h", "of the server tower, which its folder may not use"},
      {"installer/i.cpp", "server/outgoing/o.h", "of the server tower, which its folder may not use"},
      {"gateway/cli/g.cpp", "driver/d.h", "of the driver tower, which its folder may not use"},
      {"server/run/r.cpp", "driver/d.h", "which is not on a lower floor"},
      {"lists/l.cpp", "server/core/c.h", "which is not on a lower floor"},
      {"gateway/spool/s.cpp", "gateway/mail/m.h", "which is not on a lower floor"},
  };
  pc::FakeMachine fake;
  std::string dir = fake.EnterTempDir();
  int n = 0;
  for (const Case& c : cases) {
    std::string root = dir + "/tree" + std::to_string(++n);
    for (const char* file : {c.header, c.source}) {
      std::filesystem::create_directories(std::filesystem::path(root + "/" + file).parent_path());
    }
    pc::FakeMachine::WriteHostFile(root + "/" + c.header, "#pragma once\n");
    pc::FakeMachine::WriteHostFile(root + "/" + c.source, std::string("#include \"") + c.header + "\"\n");
    pc::ProcessSpec spec;
    spec.program = "cmake";
    spec.args = {"-DKAVLO_FLOORS_ROOT=" + root, "-P", std::string(KAVLO_SOURCE_DIR) + "/cmake/KavloFloors.cmake"};
    spec.timeout_ms = 60'000;
    pc::ProcessResult r;
    ASSERT_TRUE(pc::RunProcess(spec, &r).ok());
    std::string said = Flowed(r.err);
    if (*c.refusal == '\0') {
      EXPECT_EQ(r.exit_code, 0) << c.source << " -> " << c.header << "\n" << r.err;
    } else {
      EXPECT_NE(r.exit_code, 0) << c.source << " -> " << c.header;
      EXPECT_NE(said.find(std::string(c.source) + " includes " + c.header), std::string::npos) << said;
      EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
    }
  }
}

}  // namespace
