#include "adapter/call_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace adapter {
namespace {

// True when ok; else false with the failure's text in `*error`.
bool Refusal(const pc::Status& status, std::string* error) {
  if (!status.ok()) *error = status.ToString();
  return status.ok();
}

TEST(ParseNumberRuleTest, Rules) {
  struct Case {
    std::string text;
    std::string number;
    CallOutcome outcome;
    char letter;
    int times;
    std::string answerback;
    int drop_after;
    Verdict verdict;
  } cases[] = {
      {"123456=answer", "123456", CallOutcome::kAnswer, 0, -1, "", -1, Verdict::kAccept},
      {"123456=busy:2", "123456", CallOutcome::kCancel, 'E', 2, "", -1, Verdict::kAccept},
      {"1=absent", "1", CallOutcome::kCancel, 'F', -1, "", -1, Verdict::kAccept},
      {"1=nopath:1", "1", CallOutcome::kCancel, 'M', 1, "", -1, Verdict::kAccept},
      {"1=cancel:S:3", "1", CallOutcome::kCancel, 'S', 3, "", -1, Verdict::kAccept},
      {"1=status:G", "1", CallOutcome::kStatus, 'G', -1, "", -1, Verdict::kAccept},
      {"1=silent:1", "1", CallOutcome::kSilent, 0, 1, "", -1, Verdict::kAccept},
      {"1=answerback:1 ALPHA: CH", "1", CallOutcome::kAnswer, 0, -1, "1 ALPHA: CH", -1, Verdict::kAccept},
      {"1=drop:40,noverdict", "1", CallOutcome::kAnswer, 0, -1, "", 40, Verdict::kSilent},
      {"1=busy:1,answerback:X,reject", "1", CallOutcome::kCancel, 'E', 1, "X", -1, Verdict::kReject},
  };
  for (const Case& c : cases) {
    std::string number;
    NumberRule rule;
    std::string error;
    ASSERT_TRUE(Refusal(ParseNumberRule(c.text, &number, &rule), &error)) << c.text << ": " << error;
    EXPECT_EQ(number, c.number) << c.text;
    EXPECT_EQ(rule.outcome, c.outcome) << c.text;
    EXPECT_EQ(rule.letter, c.letter) << c.text;
    EXPECT_EQ(rule.times, c.times) << c.text;
    EXPECT_EQ(rule.answerback, c.answerback) << c.text;
    EXPECT_EQ(rule.drop_after_chars, c.drop_after) << c.text;
    EXPECT_EQ(rule.verdict, c.verdict) << c.text;
  }
  std::string number;
  NumberRule rule;
  std::string error;
  ASSERT_TRUE(Refusal(ParseNumberRule("7=drop:3:E,reject:Q", &number, &rule), &error)) << error;
  EXPECT_EQ(rule.drop_letter, 'E');
  EXPECT_EQ(rule.reject_letter, 'Q');
}

TEST(ParseNumberRuleTest, ErrorsChangeNothing) {
  const char* errors[] = {
      "", "123456", "=busy", "12a=busy", "123=", "123=busy,", "123=loud", "123=busy:0", "123=busy:x",
      "123=busy:1:2", "123=cancel", "123=cancel:T", "123=cancel:e", "123=status", "123=busy,silent",
      "123=drop", "123=drop:0", "123=drop:3:Z", "123=reject:AB", "123=answerback:", "123=answer:2",
      "123=noverdict:1",
  };
  for (const char* text : errors) {
    std::string number = "kept";
    NumberRule rule;
    rule.times = 42;
    std::string error;
    EXPECT_FALSE(Refusal(ParseNumberRule(text, &number, &rule), &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_EQ(number, "kept") << text;
    EXPECT_EQ(rule.times, 42) << text;
  }
}

TEST(CallRulesTextTest, Descriptions) {
  EXPECT_EQ(CallCancelText('A'), "LINE UNAVAILABLE");
  EXPECT_EQ(CallCancelText('E'), "NUMBER BUSY");
  EXPECT_EQ(CallCancelText('S'), "CONVERSATION IMPOSSIBLE");
  EXPECT_EQ(CallCancelText('T'), "");
  EXPECT_EQ(StatusLetterText('X'), "HOST FAULT");
  EXPECT_EQ(StatusLetterText('K'), "STATUS K");
}

}  // namespace
}  // namespace adapter
