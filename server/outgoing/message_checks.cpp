#include "server/outgoing/message_checks.h"

#include "common/console_output.h"
#include "common/text_area.h"
#include "formats/mail_file.h"
#include "pc/dos/dos_file.h"
#include "server/core/fatal.h"
#include "server/core/run_settings.h"
#include "server/core/server_messages.h"

namespace server {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

TelexStep CheckMessageSize(lists::TransitRecord& record) {
  common::ClearPrintEntry(kCheckingSizeEntry);
  record.telexFile[0] = '\0';

  std::string body(common::AreaText(record.bodyFiles));
  std::vector<std::string_view> names = formats::SplitBodyFiles(body);
  if (names.empty()) return TelexStatus::FileNameError;

  uint32_t total_bytes = 0;
  for (std::string_view name : names) {
    pc::DosFile file;
    if (!file.Open(name, "rb").ok()) return TelexStatus::FileNameError;
    int64_t length = 0;
    if (pc::Status status = file.Length(&length); !status.ok()) {
      return Fatal(name, status, FatalLocation::kSizeLength);
    }
    uint32_t length_bytes = static_cast<uint32_t>(length);
    common::TraceEntry(kFileSizeTraceEntry,
                       {common::ArgText(name), common::ArgLong(static_cast<int32_t>(length_bytes))});
    total_bytes += length_bytes;
    if (pc::Status status = file.Close(); !status.ok()) return Fatal(name, status, FatalLocation::kSizeClose);
  }

  if (Options().sizeLimit == 1) {
    common::TraceEntry(kLimitTraceEntry, {common::ArgLong(static_cast<int32_t>(total_bytes)),
                                          common::ArgLong(static_cast<int32_t>(kMessageSizeLimitBytes))});
    if (total_bytes > kMessageSizeLimitBytes) return TelexStatus::MessageOversized;
  } else {
    common::TraceEntry(kNoLimitTraceEntry, {common::ArgLong(static_cast<int32_t>(total_bytes))});
  }
  return TelexStatus::Ok;
}

TelexStatus AddressRuleAnswer(std::string_view address) {
  if (address.size() < static_cast<size_t>(kShortestAddressChars)) return TelexStatus::AddressTooShort;
  if (address.size() > static_cast<size_t>(kLongestAddressChars)) return TelexStatus::AddressTooLong;
  if (address.find_first_of("0123456789") == std::string_view::npos) return TelexStatus::NoTelexNumber;
  // Words are separated by blanks only; a word may be letters or digits,
  // with any other characters anywhere, but never letters and digits both.
  bool letter = false;
  bool digit = false;
  for (size_t i = 0; i <= address.size(); ++i) {
    char c = i < address.size() ? address[i] : ' ';
    if (c == ' ') {
      if (letter && digit) return TelexStatus::AlphaInTelexNumber;
      letter = false;
      digit = false;
    } else if (IsCapital(c)) {
      letter = true;
    } else if (IsDigit(c)) {
      digit = true;
    }
  }
  return TelexStatus::Ok;
}

TelexStatus CheckRecipientAddress(lists::TransitRecord& record) {
  common::PaddedPrintEntry(kCheckingAddressEntry);
  size_t length = common::AreaText(record.recipientAddress).size();
  for (size_t i = 0; i < length; ++i) record.recipientAddress[i] = common::FoldUpper(record.recipientAddress[i]);
  return AddressRuleAnswer(common::AreaText(record.recipientAddress));
}

}  // namespace server
