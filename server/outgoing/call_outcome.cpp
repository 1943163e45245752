#include "server/outgoing/call_outcome.h"

#include <cstdint>
#include <iterator>

#include "common/checked_format.h"
#include "common/console_output.h"
#include "common/helpers.h"
#include "common/text_area.h"
#include "pc/host/clock.h"
#include "pc/machine.h"
#include "server/core/server_messages.h"
#include "server/line/adapter_exchange.h"
#include "server/line/trace_log.h"
#include "server/outgoing/message_checks.h"

namespace server {
namespace {

constexpr const char* kSentFrame = "Telex mail sent at %s\n%s";
constexpr const char* kDelayedFrame = "Telex mail delayed at %s\n%s";
constexpr const char* kRejectedFrame = "Telex mail rejected at %s\n%s";
constexpr const char* kFailedFrame = "Telex mail failed at %s\n%s";

struct CodeRule {
  TelexStatus code;
  OutcomeRule rule;
};

using C = OutcomeClass;
using A = DetailArgs;
using S = TelexStatus;

// The rule of a code without a class: the record keeps its state, tries and
// earliest attempt, and its notice is only cleaned.
constexpr OutcomeRule kUnclassed{};

// Every code with its rule, in the order of the codes. The build checks that
// no code is left out.
constexpr CodeRule kRules[] = {
    {S::Ok, kUnclassed},
    {S::NoAdminName, kUnclassed},
    {S::NoDefaultDomain, kUnclassed},
    {S::NoDefaultOrganization, kUnclassed},
    {S::NoAdapterPort, kUnclassed},
    {S::NoReturnNumber, kUnclassed},
    {S::NoServiceTimeout, kUnclassed},
    {S::NoPrintSwitch, kUnclassed},
    {S::NoRoutingSwitch, kUnclassed},
    {S::NoScheduleMode, kUnclassed},
    {S::NoSchedulerData, kUnclassed},
    {S::MessageOversized, {C::Rejected, 0, "Message oversized (max size allowed: %lu bytes, attachment(s) included)", A::SizeLimit}},
    {S::AddressTooShort, {C::Rejected, 0, "Recipient address %s is too short (min allowed: %d chars)", A::AddressMinimum}},
    {S::AddressTooLong, {C::Rejected, 0, "Recipient address %s is too long (max allowed: %d chars)", A::AddressMaximum}},
    {S::NoTelexNumber, {C::Rejected, 0, "Telex number not found in address %s", A::Address}},
    {S::AlphaInTelexNumber, {C::Rejected, 0, "Unallowed alphabetic character(s) in telex number %s", A::Address}},
    {S::ConversionTableCorrupted, {C::Rejected, 0, "Conversion table corrupted", A::None}},
    {S::ConversionTableMissing, {C::Rejected, 0, "Conversion table not found", A::None}},
    {S::LanguageFileMissing, {C::Rejected, 0, "Language file 'LANGUAGE' not found", A::None}},
    {S::RejectedCharacters, {C::Rejected, 0, "Rejected characters in outgoing message", A::None}},
    {S::FormatterError, {C::Rejected, 0, "Outgoing message formatter error", A::None}},
    {S::ReadyForTransmission, {C::Delayed, 0, "Message ready for transmission", A::None}},
    {S::FileNameError, {C::Failed, 0, "Outgoing message file name error", A::None}},
    {S::SerialSendError, {C::Failed, 0, "Error sending data through serial port", A::None}},
    {S::SerialReadError, {C::Failed, 0, "Error reading data from serial port", A::None}},
    {S::AdapterNotResponding, {C::Failed, 0, "Adapter not responding", A::None}},
    {S::AdapterProtocolError, {C::Delayed, 0, "Adapter protocol error, waiting character not received", A::None}},
    {S::ResponseOverflow, kUnclassed},
    {S::UnexpectedCharacter, {C::Delayed, 0, "Unexpected character was received", A::None}},
    {S::LineUnavailable, {C::Delayed, 0, "Line to exchange was unavailable\n(Call Cancelled Code : %s)\n", A::Notice}},
    {S::AddressProtocolError, {C::Rejected, 0, "Protocol error sending address\n(Call Cancelled Code : %s)\n", A::Notice}},
    {S::OutgoingCallFailure, {C::Failed, 0, "Outgoing call failure\n(Call Cancelled Code : %s)\n", A::Notice}},
    {S::AnswerbackMismatch, {C::Failed, 0, "Answerback check of %s has failed\nCheck the answerback you specified and fix it.\n(Call Cancelled Code : %s)\n", A::AddressNotice}},
    {S::NumberBusy, {C::Delayed, 75, "Called number %s is busy.You may resend the message according to your local PT rules.\n(Call Cancelled Code : %s)\n", A::AddressNotice}},
    {S::NumberAbsent, {C::Delayed, 30, "Called number %s is absent or powered-off.You may resend the message according to your local PT rules.\n(Call Cancelled Code : %s)\n", A::AddressNotice}},
    {S::NumberOutOfOrder, {C::Delayed, 30, "Called number %s is out of order.You may resend the message according to your local PT rules.\n(Call Cancelled Code : %s)\n", A::AddressNotice}},
    {S::NumberChanged, {C::Failed, 0, "Called number %s has been changed\n(Call Cancelled Code : %s)\n", A::AddressNotice}},
    {S::AutomaticCallDisallowed, {C::Delayed, 0, "Automatic call is disallowed. You must send this message manually\n(Call Cancelled Code : %s)\n", A::Notice}},
    {S::ConsultInformationService, {C::Delayed, 30, "Consult Information Service\n(Call Cancelled Code : %s)\n", A::Notice}},
    {S::TrunkLineEngaged, {C::Delayed, 20, "Trunk line engaged\n(Call Cancelled Code : %s)\n", A::Notice}},
    {S::NoAccess, {C::Delayed, 30, "No access to the called number\n(Call Cancelled Code : %s)\n", A::Notice}},
    {S::NoPath, {C::Delayed, 30, "No path, the number dialed %s is not available\n(Call Cancelled Code : %s)\n", A::AddressNotice}},
    {S::FaultyDialing, {C::Delayed, 0, "Faulty dialing procedure\n(Call Cancelled Code : %s)\n", A::Notice}},
    {S::FaultyLine, {C::Failed, 0, "Faulty line detected\n(Call Cancelled Code : %s)\n", A::Notice}},
    {S::AnswerbackFailedAtClear, {C::Failed, 0, "Answer back check %s failed at call clear.Automatic retry is not allowed. If you resend the message you mustspecify that is a retransmission.\n(Call Cancelled Code : %s)\n", A::AddressNotice}},
    {S::NoEtxSent, {C::Delayed, 0, "No ETX sent to adapter at the end of the text.\n(Call Cancelled Code : %s)\n", A::Notice}},
    {S::ClearedByHost, {C::Failed, 0, "Call cleared by host\n(Call Cancelled Code : %s)\n", A::Notice}},
    {S::ConversationImpossible, {C::Failed, 0, "Conversation impossible\n(Call Cancelled Code : %s)\n", A::Notice}},
    {S::AdapterStatusA, kUnclassed},
    {S::NoPowerOnDce, {C::Failed, 0, "No power on DCE", A::None}},
    {S::CallWithoutWru, {C::Delayed, 0, "Call received without initial WRU", A::None}},
    {S::SubscriberHeld, {C::Delayed, 0, "Calling Subscriber Held, TU clears", A::None}},
    {S::NoCallConfirmed, {C::Delayed, 0, "No 'Call Confirmed/Proceed to Select' from exchange", A::None}},
    {S::ClearDuringDialing, {C::Delayed, 0, "Clear occurred during dialing", A::None}},
    {S::NoConnectSignal, {C::Delayed, 0, "No connect signal from exchange", A::None}},
    {S::ExchangeLineHeld, {C::Delayed, 0, "Exchange Line Held, line not cleared", A::None}},
    {S::AdapterWasReset, {C::Delayed, 0, "Adapter has been reset", A::None}},
    {S::AdapterStatusJ, kUnclassed},
    {S::AdapterStatusK, kUnclassed},
    {S::AdapterStatusL, kUnclassed},
    {S::AdapterStatusM, kUnclassed},
    {S::AdapterStatusN, kUnclassed},
    {S::AdapterStatusO, kUnclassed},
    {S::AdapterStatusP, kUnclassed},
    {S::AdapterStatusQ, kUnclassed},
    {S::AdapterStatusR, kUnclassed},  // the adapter is reset first
    {S::AdapterStatusS, kUnclassed},
    {S::AdapterIdle, kUnclassed},
    {S::AdapterRetryCycle, {C::Delayed, 0, "Adapter is performing a retry cycle", A::None}},
    {S::AdapterSending, {C::Delayed, 0, "Adapter is sending a message", A::None}},
    {S::AdapterReceiving, {C::Delayed, 0, "Adapter is receiving a message", A::None}},
    {S::AdapterStatusVE, kUnclassed},  // the adapter is reset first
    {S::HostFault, {C::Failed, 0, "Host fault", A::None}},
    {S::Transmitted, {C::Sent, 0, "", A::None}},
};

constexpr bool EveryCodeHasOneRule() {
  for (const TelexStatusEntry& entry : kTelexStatuses) {
    int rules = 0;
    for (const CodeRule& rule : kRules) rules += rule.code == entry.status ? 1 : 0;
    if (rules != 1) return false;
  }
  return std::size(kRules) == std::size(kTelexStatuses);
}
static_assert(EveryCodeHasOneRule(), "kRules: one rule for every code of KAVLO_TELEX_STATUSES");

bool IsPrintable(char c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace

OutcomeRule OutcomeRuleOf(TelexStatus code) {
  for (const CodeRule& entry : kRules) {
    if (entry.code == code) return entry.rule;
  }
  return OutcomeRule{};
}

bool NeedsAdapterReset(TelexStatus code) {
  return code == TelexStatus::AdapterStatusR || code == TelexStatus::AdapterStatusVE ||
         code == TelexStatus::HostFault;
}

std::string CleanNotice(std::string_view notice) {
  std::string cleaned;
  size_t start = 0;
  while (start <= notice.size()) {
    size_t end = notice.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = notice.size();
    std::string line(notice.substr(start, end - start));
    common::TrimBlanks(line.data(), line.size() + 1);
    line.resize(common::AreaText(line.data(), line.size()).size());
    if (!line.empty() && IsPrintable(line[0])) {
      cleaned += line;
      cleaned += '\n';
    }
    start = end + 1;
  }
  return cleaned;
}

std::string DetailText(const OutcomeRule& rule, std::string_view address, std::string_view cleaned_notice) {
  using common::ArgLong;
  using common::ArgNumber;
  using common::ArgText;
  switch (rule.args) {
    case DetailArgs::None:
      return std::string(rule.detail);
    case DetailArgs::SizeLimit:
      return common::FormatChecked(rule.detail, {ArgLong(static_cast<int32_t>(kMessageSizeLimitBytes))}).text;
    case DetailArgs::AddressMinimum:
      return common::FormatChecked(rule.detail, {ArgText(address), ArgNumber(kShortestAddressChars)}).text;
    case DetailArgs::AddressMaximum:
      return common::FormatChecked(rule.detail, {ArgText(address), ArgNumber(kLongestAddressChars)}).text;
    case DetailArgs::Address:
      return common::FormatChecked(rule.detail, {ArgText(address)}).text;
    case DetailArgs::Notice:
      return common::FormatChecked(rule.detail, {ArgText(cleaned_notice)}).text;
    case DetailArgs::AddressNotice:
      return common::FormatChecked(rule.detail, {ArgText(address), ArgText(cleaned_notice)}).text;
  }
  return std::string(rule.detail);
}

Fatal HandleOutcome(lists::TransitRecord& record, TelexStatus code) {
  common::TraceEntry(kOutcomeTraceEntry, {common::ArgNumber(Code(code))});
  int64_t now_s = pc::M().clock->Now();
  char date[31];
  common::DateTimeText(date);

  // The adapter asks for a reset: its answer to the reset stands in for the
  // code (a reset that is not answered ends the run).
  TelexStatus outcome = NeedsAdapterReset(code) ? ResetAdapter() : code;

  std::string cleaned = CleanNotice(common::AreaText(record.notice));
  OutcomeRule rule = OutcomeRuleOf(outcome);
  std::string address(common::AreaText(record.recipientAddress));
  const char* frame = nullptr;
  std::string detail;
  switch (rule.outcomeClass) {
    case OutcomeClass::Sent:
      record.state = lists::TransitState::Sent;
      frame = kSentFrame;
      detail = cleaned;
      break;
    case OutcomeClass::Delayed:
      detail = DetailText(rule, address, cleaned);
      if (rule.delay_s != 0) record.notBefore = static_cast<int32_t>(now_s + rule.delay_s);
      if (record.triesLeft != 0) --record.triesLeft;
      if (record.triesLeft == 0) {
        record.state = lists::TransitState::Rejected;
        frame = kRejectedFrame;
      } else {
        frame = kDelayedFrame;
      }
      break;
    case OutcomeClass::Rejected:
      detail = DetailText(rule, address, cleaned);
      record.state = lists::TransitState::Rejected;
      frame = kRejectedFrame;
      break;
    case OutcomeClass::Failed:
      detail = DetailText(rule, address, cleaned);
      record.triesLeft = 0;
      record.state = lists::TransitState::Failed;
      frame = kFailedFrame;
      break;
    case OutcomeClass::None:
      break;
  }
  std::string notice = cleaned;
  if (frame != nullptr) notice = common::FormatChecked(frame, {common::ArgText(date), common::ArgText(detail)}).text;
  // The field keeps its first 499 characters: the frame and the beginning of
  // the detail, always with the terminator.
  common::SetAreaText(record.notice, notice);

  common::ConsoleLine(common::AreaText(record.notice));
  return AppendTrace(record, outcome, now_s);
}

void NoteRepeat(lists::TransitRecord& record) {
  if (NoticeSaysRepeat(record)) return;
  std::string notice(common::AreaText(record.notice));
  size_t line_end = notice.find('\n');
  size_t at = line_end == std::string::npos ? notice.size() : line_end + 1;
  std::string line(kRepeatNotice);
  line += '\n';
  if (line_end == std::string::npos && !notice.empty()) line.insert(line.begin(), '\n');
  notice.insert(at, line);
  common::SetAreaText(record.notice, notice);
}

bool NoticeSaysRepeat(const lists::TransitRecord& record) {
  return common::AreaText(record.notice).find(kRepeatNotice) != std::string_view::npos;
}

}  // namespace server
