#include "adapter/telexsim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "pc/host/host_files.h"
#include "testing/fake_machine.h"

namespace adapter {
namespace {

TEST(TelexsimOptionsTest, GoodCommandLines) {
  TelexsimOptions options;
  std::string error;
  ASSERT_TRUE(ParseTelexsimOptions({"--pty", "--link", "/tmp/line", "--inbox", "in", "--outbox", "out", "--rule",
                                    "123=busy:2", "--rule", "456=silent", "--paced", "--xonxoff", "--hold-xoff",
                                    "--state", "nopower", "--call-setup-ms", "1500", "--verdict-ms", "0", "--answer-ms", "14", "--memory", "500",
                                    "--quiet"},
                                   &options, &error))
      << error;
  EXPECT_EQ(options.com_port, 0);
  EXPECT_EQ(options.link_path, "/tmp/line");
  EXPECT_EQ(options.inbox_dir, "in");
  EXPECT_EQ(options.outbox_dir, "out");
  ASSERT_EQ(options.rules.size(), 2u);
  EXPECT_EQ(options.rules[0].first, "123");
  EXPECT_EQ(options.rules[0].second.times, 2);
  EXPECT_EQ(options.rules[1].second.outcome, CallOutcome::kSilent);
  EXPECT_EQ(options.model.char_ms, kTelexCharMs);
  EXPECT_EQ(options.model.line_char_ms, kTelexCharMs);
  EXPECT_EQ(options.model.flow, FlowMode::kXonXoff);
  EXPECT_TRUE(options.hold_xoff);
  EXPECT_EQ(options.state, AdapterState::kNoPower);
  EXPECT_EQ(options.model.call_setup_ms, 1500);
  EXPECT_EQ(options.model.verdict_ms, 0);
  EXPECT_EQ(options.model.answer_ms, 14);
  EXPECT_EQ(options.model.memory_bytes, 500);
  EXPECT_TRUE(options.quiet);

  TelexsimOptions com;
  ASSERT_TRUE(ParseTelexsimOptions({"--com", "2"}, &com, &error)) << error;
  EXPECT_EQ(com.com_port, 2);
  TelexsimOptions plain;
  ASSERT_TRUE(ParseTelexsimOptions({}, &plain, &error));
  EXPECT_EQ(plain.model.char_ms, 0);
  EXPECT_EQ(plain.model.flow, FlowMode::kHandshake);
}

TEST(TelexsimOptionsTest, BadCommandLinesAreRefused) {
  pc::FakeMachine machine;
  machine.EnterTempDir();
  std::vector<std::vector<std::string>> errors = {
      {"--bogus"},          {"--com"},           {"--com", "3"},       {"--pty", "--com", "1"},
      {"--com", "1", "--link", "x"}, {"--rule", "123"}, {"--rule", "12=loud"}, {"--state", "asleep"},
      {"--call-setup-ms", "soon"},   {"--verdict-ms", "-5"}, {"--inbox"},   {"--rules", "no-such-file"},
      {"--call-setup-ms", "12345678"}, {"--memory", "lots"},
  };
  for (const auto& args : errors) {
    TelexsimOptions options;
    options.link_path = "kept";
    std::string error;
    EXPECT_FALSE(ParseTelexsimOptions(args, &options, &error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
    EXPECT_EQ(options.link_path, "kept") << args[0];
  }
}

TEST(TelexsimOptionsTest, ValueOptionsAreThoseThatTakeTheNextArgument) {
  // The list that keeps "--link /?" from being a request for help must name
  // exactly the options whose value is the next argument.
  std::vector<std::string> values = TelexsimValueOptions();
  for (const std::string& option : values) {
    TelexsimOptions options;
    std::string error;
    EXPECT_FALSE(ParseTelexsimOptions({option}, &options, &error)) << option;
    EXPECT_EQ(error, option + " needs a value");
  }
  for (const char* option : {"--pty", "--paced", "--xonxoff", "--hold-xoff", "--quiet"}) {
    EXPECT_EQ(std::count(values.begin(), values.end(), option), 0) << option;
  }
}

TEST(TelexsimOptionsTest, RulesFile) {
  pc::FakeMachine machine;
  machine.EnterTempDir();
  pc::FakeMachine::WriteHostFile("rules.txt", "# numbers of the demo\r\n\r\n  123=busy:1  \r\n456=nopath\n");
  TelexsimOptions options;
  std::string error;
  ASSERT_TRUE(ParseTelexsimOptions({"--rule", "789=silent", "--rules", "rules.txt"}, &options, &error)) << error;
  ASSERT_EQ(options.rules.size(), 3u);
  EXPECT_EQ(options.rules[1].first, "123");
  EXPECT_EQ(options.rules[2].second.letter, 'M');

  pc::FakeMachine::WriteHostFile("bad.txt", "123=busy\n\n456=loud\n");
  EXPECT_FALSE(ParseTelexsimOptions({"--rules", "bad.txt"}, &options, &error));
  EXPECT_NE(error.find("line 3"), std::string::npos) << error;

  machine.files.FailNth(pc::HostOp::kRead, 1, EIO);
  EXPECT_FALSE(ParseTelexsimOptions({"--rules", "rules.txt"}, &options, &error));
  EXPECT_NE(error.find("Input/output error"), std::string::npos) << error;
}

TEST(InboxTelexTextTest, LineEndsAndFramingCharacters) {
  struct Case {
    std::string file;
    std::string text;
    int dropped;
  } cases[] = {
      {"ATTN: SMITH\nHELLO\n", "ATTN: SMITH\r\nHELLO\r\n", 0},
      {"A\r\nB\n\nC", "A\r\nB\r\n\r\nC", 0},
      {std::string("\x01" "A\x02" "B\x03", 5), "AB", 3},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    int dropped = -1;
    EXPECT_EQ(InboxTelexText(c.file, &dropped), c.text) << c.file;
    EXPECT_EQ(dropped, c.dropped) << c.file;
  }
}

TEST(OutboxFileTest, NumberedFilesWithTheTelexAsPrinted) {
  pc::FakeMachine machine;
  machine.EnterTempDir();
  CallRecord call;
  call.number = "123456";
  call.answerback = "ALPHA CH";
  call.text = "HELLO\r\nWORLD\r\n";
  std::string first;
  std::string second;
  ASSERT_TRUE(WriteOutboxFile(".", call, &first).ok());
  ASSERT_TRUE(WriteOutboxFile(".", call, &second).ok());
  EXPECT_EQ(first, "./0001-123456.tlx");
  EXPECT_EQ(second, "./0002-123456.tlx");
  EXPECT_EQ(pc::FakeMachine::ReadHostFile(first), "To: 123456\r\nAnswerback: ALPHA CH\r\n\r\nHELLO\r\nWORLD\r\n");

  // A failing write leaves no file behind, not even the temporary one.
  machine.files.FailNth(pc::HostOp::kWrite, 1, ENOSPC);
  std::string third;
  EXPECT_FALSE(WriteOutboxFile(".", call, &third).ok());
  std::vector<std::string> names;
  ASSERT_TRUE(machine.files.ListDir(".", &names).ok());
  EXPECT_EQ(names.size(), 2u);
}

}  // namespace
}  // namespace adapter
