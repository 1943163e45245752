#include "adapter/itelex_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter/telexsim.h"
#include "testing/fake_machine.h"

namespace adapter {
namespace {

TEST(ItelexOptionsTest, TheLineOptionsOfTelexsim) {
  TelexsimOptions options;
  std::string error;
  ASSERT_TRUE(ParseTelexsimOptions({"--line", "itelex", "--phonebook", "pb", "--directory", "tns.example.org",
                                    "--listen", "2342", "--port-file", "port", "--own-number", "99999",
                                    "--own-extension", "11", "--answerback-code", "KAVLO G", "--window", "20",
                                    "--quiet"},
                                   &options, &error))
      << error;
  const ItelexOptions& line = options.itelex;
  EXPECT_TRUE(line.enabled);
  EXPECT_EQ(line.phonebook_path, "pb");
  EXPECT_EQ(line.directory_host, "tns.example.org");
  EXPECT_EQ(line.directory_port, kDirectoryPort);
  EXPECT_TRUE(line.listen);
  EXPECT_EQ(line.listen_host, "");
  EXPECT_EQ(line.listen_port, 2342);
  EXPECT_EQ(line.port_file, "port");
  EXPECT_EQ(OwnAnswerback(line), "99999 KAVLO G");
  EXPECT_EQ(line.own_extension, "11");
  EXPECT_EQ(line.window, 20);
  EXPECT_TRUE(options.quiet);

  TelexsimOptions other;
  ASSERT_TRUE(ParseTelexsimOptions({"--line", "itelex", "--directory", "10.0.0.1:4711", "--listen",
                                    "127.0.0.1:0"},
                                   &other, &error))
      << error;
  EXPECT_EQ(other.itelex.directory_host, "10.0.0.1");
  EXPECT_EQ(other.itelex.directory_port, 4711);
  EXPECT_EQ(other.itelex.listen_host, "127.0.0.1");
  EXPECT_EQ(other.itelex.listen_port, 0);

  TelexsimOptions simulated;
  ASSERT_TRUE(ParseTelexsimOptions({"--line", "sim"}, &simulated, &error)) << error;
  EXPECT_FALSE(simulated.itelex.enabled);
}

TEST(ItelexOptionsTest, BadLineOptionsAreRefused) {
  std::vector<std::vector<std::string>> errors = {
      {"--line", "telex"},
      {"--line"},
      {"--phonebook", "pb"},  // without --line itelex
      {"--line", "itelex", "--directory", ":11811"},
      {"--line", "itelex", "--directory", "host:0"},
      {"--line", "itelex", "--directory", "host:x"},
      {"--line", "itelex", "--listen", "65536"},
      {"--line", "itelex", "--listen", "host"},
      {"--line", "itelex", "--port-file", "p"},  // without --listen
      {"--line", "itelex", "--own-number", "99 9"},
      {"--line", "itelex", "--own-extension", "123"},
      {"--line", "itelex", "--answerback-code", "KAVLO!"},
      {"--line", "itelex", "--answerback-code", "ABCDEFGHIJKLMNOPQRSTU"},
      {"--line", "itelex", "--window", "1"},
      {"--line", "itelex", "--window", "128"},
  };
  for (const auto& args : errors) {
    TelexsimOptions options;
    std::string error;
    EXPECT_FALSE(ParseTelexsimOptions(args, &options, &error)) << args.back();
    EXPECT_FALSE(error.empty()) << args.back();
  }
}

TEST(ItelexLineOpenTest, PhonebookFaultsAreReported) {
  pc::FakeMachine machine;
  std::string base = machine.EnterTempDir();
  AdapterModel model;
  ItelexOptions options;
  options.enabled = true;
  std::vector<std::string> logged;
  auto log = [&logged](const std::string& text) { logged.push_back(text); };

  options.phonebook_path = base + "/missing";
  pc::Status opened = ItelexLine(options, &model, log).Open();
  EXPECT_FALSE(opened.ok());
  EXPECT_EQ(opened.ToString(), "cannot read the phonebook " + base + "/missing: No such file or directory");

  pc::FakeMachine::WriteHostFile(base + "/pb", "1 h 1\n2 h\n");
  options.phonebook_path = base + "/pb";
  opened = ItelexLine(options, &model, log).Open();
  EXPECT_FALSE(opened.ok());
  EXPECT_EQ(opened.ToString(), "phonebook " + base + "/pb, line 2: a station is NUMBER HOST PORT [EXTENSION]");
}

}  // namespace
}  // namespace adapter
