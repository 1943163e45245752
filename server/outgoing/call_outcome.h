// What becomes of a mail item after a step of the outgoing passes: the
// step's TelexStatus is classed as sent, delayed, rejected or failed, which
// sets the record's state, tries, earliest next attempt and notice; the
// notice is shown on the console and the outcome goes into the trace log.
#pragma once

#include <string>
#include <string_view>

#include "lists/transit_list.h"
#include "server/core/fatal.h"
#include "server/core/telex_status.h"

namespace server {

enum class OutcomeClass { Sent, Delayed, Rejected, Failed, None };

// The arguments that a detail text takes, in order.
enum class DetailArgs {
  None,
  SizeLimit,        // 9000 as a 32-bit number
  AddressMinimum,   // recipientAddress, 5
  AddressMaximum,   // recipientAddress, 50
  Address,          // recipientAddress
  Notice,           // the cleaned notice
  AddressNotice,    // recipientAddress, the cleaned notice
};

struct OutcomeRule {
  OutcomeClass outcomeClass = OutcomeClass::None;
  // Seconds from now before the next attempt; 0 leaves notBefore as it is.
  int delay_s = 0;
  // The detail text's format; for Sent the cleaned notice is the detail.
  std::string_view detail;
  DetailArgs args = DetailArgs::None;
};

// The rule for `code`; a code without a class gives class None.
OutcomeRule OutcomeRuleOf(TelexStatus code);

// True for the adapter's codes that ask for an adapter reset
// (AdapterStatusR, AdapterStatusVE, HostFault); the reset's answer then
// stands in their place.
bool NeedsAdapterReset(TelexStatus code);

// The notice split into lines at every CR and LF, each line trimmed of white
// space, keeping the lines that begin with a printable ASCII character, each
// followed by one line feed.
std::string CleanNotice(std::string_view notice);

// The detail text of `rule` with the record's address and cleaned notice.
std::string DetailText(const OutcomeRule& rule, std::string_view address, std::string_view cleaned_notice);

// Classes `code` and updates `record` in place: state, triesLeft, notBefore
// and notice (the frame with the date text and the detail, cut to the
// field's 499 characters so that the frame and the beginning of the detail
// stay). Shows the notice as a console line and appends the trace entry; a
// trace log that cannot be written ends the run (the caller takes the
// exit). The caller writes the record back to its list.
Fatal HandleOutcome(lists::TransitRecord& record, TelexStatus code);

// The line of a notice whose telex may have reached the remote twice.
constexpr std::string_view kRepeatNotice =
    "Possible duplicate: a call cut off after the end of the text may have delivered this telex already.";

// Puts kRepeatNotice into the record's notice after its first line (the
// frame), unless it is there already; the notice's end gives way when the
// field is full.
void NoteRepeat(lists::TransitRecord& record);

// True when the record's notice carries kRepeatNotice.
bool NoticeSaysRepeat(const lists::TransitRecord& record);

}  // namespace server
