// The letter decoders, on their own. The exchanges with the adapter are
// tested against the simulated adapter in exchange_sim_test.cpp.
#include "server/line/adapter_exchange.h"

#include <gtest/gtest.h>

#include <string>

#include "common/console_output.h"
#include "common/message_catalogue.h"
#include "testing/fake_machine.h"

namespace server {
namespace {

class DecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.EnterTempDir();
    common::ResetConsoleState();
    std::string text = pc::FakeMachine::ReadHostFile(std::string(KAVLO_SOURCE_DIR) + "/data/kavlomar.msg");
    pc::FakeMachine::WriteHostFile("kavlomar.msg", text);
    ASSERT_EQ(common::LoadCatalogue("kavlomar.msg", &common::Catalogue(), common::kServerEntryCount), 0);
  }
  void TearDown() override { common::ResetConsoleState(); }
  pc::FakeMachine machine_;
};

TEST_F(DecodeTest, StatusLetters) {
  struct Case {
    std::string text;
    TelexStatus expected;
  } cases[] = {
      {"A", TelexStatus::AdapterStatusA},
      {"B: NO POWER ON DCE", TelexStatus::NoPowerOnDce},
      {"H", TelexStatus::ExchangeLineHeld},
      {"I", TelexStatus::AdapterWasReset},
      {"Q", TelexStatus::AdapterStatusQ},
      {"R: ENTER RESET", TelexStatus::AdapterStatusR},
      {"S", TelexStatus::AdapterStatusS},
      {"T", TelexStatus::UnexpectedCharacter},
      {"U", TelexStatus::UnexpectedCharacter},
      {"W", TelexStatus::UnexpectedCharacter},
      {"X: HOST FAULT", TelexStatus::HostFault},
      {"V: A IDLE", TelexStatus::AdapterIdle},
      {"VxxB", TelexStatus::AdapterRetryCycle},
      {"V12C", TelexStatus::AdapterSending},
      {"V: D", TelexStatus::AdapterReceiving},
      {"V: E", TelexStatus::AdapterStatusVE},
      {"V: F", TelexStatus::UnexpectedCharacter},
      {"V: a", TelexStatus::UnexpectedCharacter},
      {"VA", TelexStatus::UnexpectedCharacter},  // the activity letter is the fourth character
      {"V", TelexStatus::UnexpectedCharacter},
      {"a", TelexStatus::UnexpectedCharacter},
      {"", TelexStatus::UnexpectedCharacter},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TelexStatusName(DecodeAdapterStatus(c.text)), TelexStatusName(c.expected)) << "text: " << c.text;
  }
}

TEST_F(DecodeTest, StatusLettersInOrderAndNoLetterGivesTheGap) {
  for (char letter = 'A'; letter <= 'S'; ++letter) {
    EXPECT_EQ(Code(DecodeAdapterStatus(std::string(1, letter))), 0xE200 + (letter - 'A')) << letter;
  }
  for (int first = 1; first < 256; ++first) {
    for (int fourth = 1; fourth < 256; ++fourth) {
      std::string text = {static_cast<char>(first), ' ', ' ', static_cast<char>(fourth)};
      ASSERT_NE(Code(DecodeAdapterStatus(text)), 0xE213) << first << " " << fourth;
    }
  }
}

TEST_F(DecodeTest, CallCancelLetters) {
  for (char letter = 'A'; letter <= 'S'; ++letter) {
    EXPECT_EQ(Code(DecodeCallCancel(std::string(1, letter) + ": TEXT")), 0xE100 + (letter - 'A')) << letter;
  }
  EXPECT_EQ(DecodeCallCancel("E: NUMBER BUSY"), TelexStatus::NumberBusy);
  EXPECT_EQ(DecodeCallCancel("M"), TelexStatus::NoPath);
  const char* others[] = {"T", "Z", "e", "\x15" "E", " E", ""};
  for (const char* text : others) {
    EXPECT_EQ(DecodeCallCancel(text), TelexStatus::UnexpectedCharacter) << "text: " << text;
  }
}

TEST_F(DecodeTest, TracesWithDebugTraceOnly) {
  DecodeCallCancel("E: NUMBER BUSY");
  DecodeAdapterStatus("V: A IDLE");
  EXPECT_EQ(machine_.console.out, "");

  common::Flags().debugTrace = 1;
  DecodeCallCancel("E: NUMBER BUSY");
  DecodeAdapterStatus("V: A IDLE");
  DecodeAdapterStatus("T");
  EXPECT_EQ(machine_.console.out,
            "Call-cancel letter E\n"
            "Call-cancel status E104\n"
            "Adapter status E214\n"
            "Adapter status E01C\n");
}

}  // namespace
}  // namespace server
