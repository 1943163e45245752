// The checks that a queued telex mail passes before it is converted: the
// size of all its files together, and a recipient address that can be a
// telex number. Each answers a TelexStatus; a refusal is handed on to the
// outcome handling, which rejects the item and names the reason.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lists/transit_list.h"
#include "server/core/fatal.h"
#include "server/core/telex_status.h"

namespace server {

// Largest sum of the lengths of a mail's files while the size limit is on.
constexpr uint32_t kMessageSizeLimitBytes = 9000;
constexpr int kShortestAddressChars = 5;
constexpr int kLongestAddressChars = 50;

// Empties `telexFile`, then opens and measures every file of `bodyFiles`.
// Answers FileNameError when one cannot be opened (every file measured
// before it is closed), MessageOversized when the size limit is on and the
// lengths add up to more than 9000 bytes, otherwise Ok. A length that cannot
// be taken or a file that cannot be closed ends the run.
TelexStep CheckMessageSize(lists::TransitRecord& record);

// Turns the letters a-z of `recipientAddress` into capitals in the record,
// then answers AddressTooShort (under 5 characters), AddressTooLong (over
// 50), NoTelexNumber (no digit), AlphaInTelexNumber (a blank-separated word
// holding both a letter and a digit), or Ok.
TelexStatus CheckRecipientAddress(lists::TransitRecord& record);

// The answer of the address rules for `address` as it stands (in capitals).
TelexStatus AddressRuleAnswer(std::string_view address);

}  // namespace server
