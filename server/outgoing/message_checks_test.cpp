#include "server/outgoing/message_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "common/console_output.h"
#include "common/text_area.h"
#include "server/core/run_settings.h"
#include "testing/server/outgoing_gateway.h"

namespace server {
namespace {

TEST(AddressRulesTest, AnswersForEachRule) {
  struct Case {
    const char* address;
    TelexStatus answer;
  } cases[] = {
      {"1234", TelexStatus::AddressTooShort},
      {"12345", TelexStatus::Ok},
      {"12345678901234567890123456789012345678901234567890", TelexStatus::Ok},
      {"123456789012345678901234567890123456789012345678901", TelexStatus::AddressTooLong},
      {"ACME CORP", TelexStatus::NoTelexNumber},
      {"123456 ACME CORP", TelexStatus::Ok},
      {"  123456   ACME  ", TelexStatus::Ok},
      {"X123456 ACME", TelexStatus::AlphaInTelexNumber},
      {"123456X ACME", TelexStatus::AlphaInTelexNumber},
      {"123456 AC1ME", TelexStatus::AlphaInTelexNumber},
      {"12-34/56 ACME", TelexStatus::Ok},
      {"12-AB 3456", TelexStatus::AlphaInTelexNumber},
      // Only the blank separates words: a tab joins them.
      {"123456\tACME", TelexStatus::AlphaInTelexNumber},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressRuleAnswer(c.address), c.answer) << "address <" << c.address << ">";
  }
}

class MessageChecksTest : public ::testing::Test {
 protected:
  OutgoingGateway gateway;
};

TEST_F(MessageChecksTest, AddressTurnsIntoCapitalsInTheRecordAndPassesTheSameRules) {
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\1.TXT", "a", "b", "123456 acme corp", 3);
  EXPECT_EQ(CheckRecipientAddress(record), TelexStatus::Ok);
  EXPECT_EQ(common::AreaText(record.recipientAddress), "123456 ACME CORP");
  record = QueuedMail("TELEX", "MAIL\\1.TXT", "a", "b", "123456x", 3);
  EXPECT_EQ(CheckRecipientAddress(record), TelexStatus::AlphaInTelexNumber);
  EXPECT_EQ(common::AreaText(record.recipientAddress), "123456X");
}

TEST_F(MessageChecksTest, AddressFieldWithoutTerminatorIsReadToItsEndOnly) {
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\1.TXT", "a", "b", "", 3);
  std::string full(sizeof record.recipientAddress, '7');
  std::copy(full.begin(), full.end(), record.recipientAddress);
  EXPECT_EQ(CheckRecipientAddress(record), TelexStatus::AddressTooLong);
  EXPECT_EQ(record.recipientName[0], 'b');  // the next field is untouched
}

TEST_F(MessageChecksTest, SizeOfAllFilesAgainstTheLimit) {
  OutgoingGateway::Write("MAIL/9000.TXT", std::string(9000, 'a'));
  OutgoingGateway::Write("MAIL/9001.TXT", std::string(9001, 'a'));
  OutgoingGateway::Write("MAIL/5000.TXT", std::string(5000, 'a'));
  OutgoingGateway::Write("MAIL/4001.DOC", std::string(4001, 'a'));
  struct Case {
    const char* body_files;
    int size_limit;
    TelexStatus answer;
  } cases[] = {
      {"MAIL\\9000.TXT", 1, TelexStatus::Ok},
      {"MAIL\\9001.TXT", 1, TelexStatus::MessageOversized},
      {"MAIL\\5000.TXT,MAIL\\4001.DOC", 1, TelexStatus::MessageOversized},
      {"MAIL\\5000.TXT,,MAIL\\4001.DOC,", 0, TelexStatus::Ok},
      {"MAIL\\9001.TXT", 0, TelexStatus::Ok},
      // Every file is opened before the sum is compared.
      {"MAIL\\9001.TXT,MAIL\\MISSING.DOC", 1, TelexStatus::FileNameError},
      {"", 1, TelexStatus::FileNameError},
      {",,", 1, TelexStatus::FileNameError},
  };
  for (const Case& c : cases) {
    Options().sizeLimit = static_cast<int16_t>(c.size_limit);
    lists::TransitRecord record = QueuedMail("TELEX", c.body_files, "a", "b", "12345", 3);
    common::SetAreaText(record.telexFile, "OLD\\NAME");
    EXPECT_EQ(ExitIfFatal(CheckMessageSize(record)), c.answer) << c.body_files << " limit " << c.size_limit;
    EXPECT_EQ(record.telexFile[0], '\0') << c.body_files;
  }
}

TEST_F(MessageChecksTest, DebugTraceShowsEveryFileAndTheTotal) {
  OutgoingGateway::Write("MAIL/5000.TXT", std::string(5000, 'a'));
  common::Flags().debugTrace = 1;
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\5000.TXT", "a", "b", "12345", 3);
  EXPECT_EQ(ExitIfFatal(CheckMessageSize(record)), TelexStatus::Ok);
  EXPECT_EQ(gateway.machine.console.out,
            "\r" + std::string(60, ' ') + "\rChecking message size\r"
            "Message file MAIL\\5000.TXT: 5000 bytes\n"
            "Message size 5000 bytes, limit 9000 bytes\n");
}

}  // namespace
}  // namespace server
