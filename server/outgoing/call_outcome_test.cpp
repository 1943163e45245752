#include "server/outgoing/call_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/console_output.h"
#include "common/text_area.h"
#include "testing/server/outgoing_gateway.h"

namespace server {
namespace {

using C = OutcomeClass;

// Wednesday 3 June 1992, 14:05:09 UTC.
constexpr int64_t kNow = 707580309;
const std::string kDate = "3 June 1992    14:05    ";

TEST(OutcomeRulesTest, ClassAndDelayOfEveryCode) {
  struct Range {
    uint16_t first;
    uint16_t last;
    C outcome_class;
  } classes[] = {
      {0xE000, 0xE00A, C::None},     {0xE00B, 0xE014, C::Rejected}, {0xE015, 0xE015, C::Delayed},
      {0xE016, 0xE019, C::Failed},   {0xE01A, 0xE01A, C::Delayed},  {0xE01B, 0xE01B, C::None},
      {0xE01C, 0xE01C, C::Delayed},  {0xE100, 0xE100, C::Delayed},  {0xE101, 0xE101, C::Rejected},
      {0xE102, 0xE103, C::Failed},   {0xE104, 0xE106, C::Delayed},  {0xE107, 0xE107, C::Failed},
      {0xE108, 0xE10D, C::Delayed},  {0xE10E, 0xE10F, C::Failed},   {0xE110, 0xE110, C::Delayed},
      {0xE111, 0xE112, C::Failed},   {0xE200, 0xE200, C::None},     {0xE201, 0xE201, C::Failed},
      {0xE202, 0xE208, C::Delayed},  {0xE209, 0xE210, C::None},     {0xE212, 0xE214, C::None},
      {0xE215, 0xE217, C::Delayed},  {0xE300, 0xE300, C::Sent},     {0xE301, 0xE301, C::None},
      {0xE01D, 0xE0FF, C::None},     {0xE113, 0xE1FF, C::None},     {0xE21A, 0xE2FF, C::None},
  };
  // The reset codes (0xE211, 0xE218, 0xE219) are classed after the adapter reset.
  for (const Range& range : classes) {
    for (unsigned code = range.first; code <= range.last; ++code) {
      TelexStatus status = static_cast<TelexStatus>(code);
      EXPECT_FALSE(NeedsAdapterReset(status)) << std::hex << code;
      EXPECT_EQ(OutcomeRuleOf(status).outcomeClass, range.outcome_class) << std::hex << code;
    }
  }
  for (TelexStatus status : {TelexStatus::AdapterStatusR, TelexStatus::AdapterStatusVE, TelexStatus::HostFault}) {
    EXPECT_TRUE(NeedsAdapterReset(status));
  }
  struct Delay {
    TelexStatus status;
    int delay_s;
  } delays[] = {{TelexStatus::NumberBusy, 75},       {TelexStatus::NumberAbsent, 30},
                {TelexStatus::NumberOutOfOrder, 30}, {TelexStatus::ConsultInformationService, 30},
                {TelexStatus::TrunkLineEngaged, 20}, {TelexStatus::NoAccess, 30},
                {TelexStatus::NoPath, 30}};
  // Only these codes move the next attempt.
  for (const TelexStatusEntry& entry : kTelexStatuses) {
    int delay_s = 0;
    for (const Delay& d : delays) delay_s = d.status == entry.status ? d.delay_s : delay_s;
    EXPECT_EQ(OutcomeRuleOf(entry.status).delay_s, delay_s) << entry.name;
  }
}

TEST(OutcomeRulesTest, EveryClassedCodeHasADetailThatTakesItsArguments) {
  for (const TelexStatusEntry& entry : kTelexStatuses) {
    OutcomeRule rule = OutcomeRuleOf(entry.status);
    bool framed = rule.outcomeClass != C::None && rule.outcomeClass != C::Sent;
    // Sent and unclassed codes show the adapter's notice in place of a detail.
    EXPECT_EQ(rule.detail.empty(), !framed) << entry.name;
    if (rule.outcomeClass != C::Delayed) {
      EXPECT_EQ(rule.delay_s, 0) << entry.name;
    }
    if (!framed) continue;
    std::string detail = DetailText(rule, "123456 ACME", "CODE E");
    EXPECT_EQ(detail.find('%'), std::string::npos) << entry.name << ": " << detail;
    bool quotes_address = rule.args == DetailArgs::AddressMinimum || rule.args == DetailArgs::AddressMaximum ||
                          rule.args == DetailArgs::Address || rule.args == DetailArgs::AddressNotice;
    bool quotes_notice = rule.args == DetailArgs::Notice || rule.args == DetailArgs::AddressNotice;
    EXPECT_EQ(detail.find("123456 ACME") != std::string::npos, quotes_address) << entry.name << ": " << detail;
    EXPECT_EQ(detail.find("CODE E") != std::string::npos, quotes_notice) << entry.name << ": " << detail;
  }
}

TEST(OutcomeRulesTest, NoticeCleaning) {
  EXPECT_EQ(CleanNotice("first line\r\n\r\n\t word \n"), "first line\nword\n");
  EXPECT_EQ(CleanNotice("\x01hidden\r\xE9t\xE9\nlast"), "last\n");
  EXPECT_EQ(CleanNotice(""), "");
  EXPECT_EQ(CleanNotice(" \r\n \t"), "");
}

class HandleOutcomeTest : public ::testing::Test {
 protected:
  void SetUp() override { gateway.machine.clock.SetNow(kNow); }

  static lists::TransitRecord Record(int tries_left, const std::string& notice = "") {
    lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\1.FLT", "SMITH", "JONES", "123456 ACME", tries_left);
    common::SetAreaText(record.notice, notice);
    record.notBefore = 1000;
    return record;
  }

  OutgoingGateway gateway;
};

TEST_F(HandleOutcomeTest, StateTriesAndNoticeByClass) {
  struct Case {
    TelexStatus code;
    int tries_before;
    lists::TransitState state;
    int tries_after;
    int32_t not_before;
    std::string notice;
  } cases[] = {
      {TelexStatus::ReadyForTransmission, 3, lists::TransitState::Pending, 2, 1000,
       "Telex mail delayed at " + kDate + "\nMessage ready for transmission"},
      {TelexStatus::ReadyForTransmission, 1, lists::TransitState::Rejected, 0, 1000,
       "Telex mail rejected at " + kDate + "\nMessage ready for transmission"},
      {TelexStatus::UnexpectedCharacter, 0, lists::TransitState::Rejected, 0, 1000,
       "Telex mail rejected at " + kDate + "\nUnexpected character was received"},
      {TelexStatus::NumberBusy, 3, lists::TransitState::Pending, 2, static_cast<int32_t>(kNow + 75),
       "Telex mail delayed at " + kDate +
           "\nCalled number 123456 ACME is busy.You may resend the message according to your local PT "
           "rules.\n(Call Cancelled Code : E\n)\n"},
      {TelexStatus::TrunkLineEngaged, 2, lists::TransitState::Pending, 1, static_cast<int32_t>(kNow + 20),
       "Telex mail delayed at " + kDate + "\nTrunk line engaged\n(Call Cancelled Code : E\n)\n"},
      {TelexStatus::AnswerbackFailedAtClear, 3, lists::TransitState::Failed, 0, 1000,
       "Telex mail failed at " + kDate +
           "\nAnswer back check 123456 ACME failed at call clear.Automatic retry is not allowed. If you "
           "resend the message you mustspecify that is a retransmission.\n(Call Cancelled Code : E\n)\n"},
      {TelexStatus::MessageOversized, 3, lists::TransitState::Rejected, 3, 1000,
       "Telex mail rejected at " + kDate +
           "\nMessage oversized (max size allowed: 9000 bytes, attachment(s) included)"},
      {TelexStatus::LanguageFileMissing, 3, lists::TransitState::Rejected, 3, 1000,
       "Telex mail rejected at " + kDate + "\nLanguage file 'LANGUAGE' not found"},
      {TelexStatus::FileNameError, 3, lists::TransitState::Failed, 0, 1000,
       "Telex mail failed at " + kDate + "\nOutgoing message file name error"},
      {TelexStatus::Transmitted, 3, lists::TransitState::Sent, 3, 1000, "Telex mail sent at " + kDate + "\nE\n"},
      {TelexStatus::AdapterIdle, 3, lists::TransitState::Pending, 3, 1000, "E\n"},
  };
  for (const Case& c : cases) {
    lists::TransitRecord record = Record(c.tries_before, "\r\n E \r\n");
    ExitIfFatal(HandleOutcome(record, c.code));
    EXPECT_EQ(lists::TransitState{record.state}, c.state) << Code(c.code);
    EXPECT_EQ(int{record.triesLeft}, c.tries_after) << Code(c.code);
    EXPECT_EQ(int32_t{record.notBefore}, c.not_before) << Code(c.code);
    EXPECT_EQ(common::AreaText(record.notice), c.notice) << Code(c.code);
  }
}

TEST_F(HandleOutcomeTest, AddressRefusalsQuoteTheAddressAndTheLimit) {
  lists::TransitRecord record = Record(3);
  common::SetAreaText(record.recipientAddress, "123");
  ExitIfFatal(HandleOutcome(record, TelexStatus::AddressTooShort));
  EXPECT_EQ(common::AreaText(record.notice),
            "Telex mail rejected at " + kDate + "\nRecipient address 123 is too short (min allowed: 5 chars)");
}

TEST_F(HandleOutcomeTest, NoticeIsShownAndTracedWithTheOutcomeCode) {
  common::Flags().debugTrace = 1;
  lists::TransitRecord record = Record(3);
  ExitIfFatal(HandleOutcome(record, TelexStatus::ReadyForTransmission));
  std::string notice = "Telex mail delayed at " + kDate + "\nMessage ready for transmission";
  EXPECT_EQ(gateway.machine.console.out,
            "Outcome status E015\nKAVLOMAR - " + notice + "\n");  // longer than the 68 columns
  EXPECT_NE(OutgoingGateway::Read("LOG/TRACE.LOG").find("Status: 02 02\r\n                   E015  "),
            std::string::npos);
}

TEST_F(HandleOutcomeTest, LongNoticeKeepsFrameAndDetailStartWithinTheField) {
  std::string long_line(495, 'x');
  lists::TransitRecord record = Record(3, long_line);
  ExitIfFatal(HandleOutcome(record, TelexStatus::NumberBusy));
  std::string notice(common::AreaText(record.notice));
  EXPECT_EQ(notice.size(), 499u);
  EXPECT_EQ(record.notice[499], '\0');
  std::string start = "Telex mail delayed at " + kDate + "\nCalled number 123456 ACME is busy.";
  EXPECT_EQ(notice.substr(0, start.size()), start);
  EXPECT_EQ(record.recipientName[0], 'J');  // the fields around it are untouched
  EXPECT_EQ(record.reserved1356[0], 0);
}

}  // namespace
}  // namespace server
