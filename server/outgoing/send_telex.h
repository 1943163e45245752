// Transmission of one prepared telex through the adapter: the call to the
// recipient's number, the lines of the telex file with the adapter's
// go-ahead after each character (or XON/XOFF with "/x"), the end of text and
// the adapter's verdict. Characters that the adapter sent unasked before the
// call are kept in the capture file "TELEX" for the reception pass.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lists/transit_list.h"
#include "server/core/fatal.h"
#include "server/core/telex_status.h"
#include "server/line/adapter_exchange.h"

namespace server {

// Size of the buffer that takes what the adapter sent before the call.
constexpr size_t kDrainBytes = 20000;
// Time limits: the call's first character after ESC "C"; the verdict after
// ETX, without and with "/x".
constexpr int kCallSetupTimeoutS = 120;
constexpr int kVerdictTimeoutS = 120;
constexpr int kXonXoffVerdictTimeoutS = 620;

// The selection for `recipientAddress`: SOH, the number, ",", the
// answerback, ETB. The number is the word that begins at the address's first
// digit; the answerback is the next word, and when a third word follows, a
// blank and the third word's leading capital letters A to Z. Words are
// separated by runs of blanks; further words are not sent.
std::string BuildSelection(std::string_view recipientAddress);

// Sends the telex named by `record.telexFile` to `record.recipientAddress`.
// Returns Transmitted when the adapter acknowledged it, with the adapter's
// text in `record.notice`; otherwise the failure: FileNameError (the telex
// file does not open), the poll's status when the adapter is not idle,
// SerialSendError, ResponseOverflow, a call-cancel or adapter status (the
// adapter's text in `record.notice`), or UnexpectedCharacter. No ETX is
// sent after a line that did not go out. The telex file stays as it is.
// What the adapter sent before the call is appended to "TELEX" and on the
// disk before the call goes on. Ends the run (the caller takes the exit)
// when the drain overflows (690, after what came is on the disk), "TELEX" cannot be
// opened, written, or flushed, synced or closed (695, 696, 697), the telex
// file cannot be read or closed (771, 772).
//
// Once the adapter is found idle the call is the server's own: it is kept
// in the call record "TELEX.CAL" (call_record.h) before ESC "B", marked
// before ETX goes out, and given the answer before SendTelex returns; the
// caller removes it once the record's outcome is in the list. A telex the
// adapter delivers during the call (SOH ... ETX in what is read) is
// appended to "TELEX" for reception instead of being taken for an answer.
TelexStep SendTelex(lists::TransitRecord& record);

// The first line of a telex sent again after a call that was cut off
// between its ETX and the verdict: the remote may have printed it already.
constexpr const char* kRepeatLine = "POSSIBLE DUPLICATE - THIS TELEX MAY HAVE BEEN RECEIVED BEFORE\n";

// What the sending pass tells SendTelex about a call and learns from it.
struct CallMarks {
  bool repeat = false;  // in: send kRepeatLine before the telex file's lines
  bool placed = false;  // out: the adapter was idle and the call was the server's own
};

// SendTelex with the marks of the call.
TelexStep SendTelex(lists::TransitRecord& record, CallMarks* marks);

// For the start of a run, before anything else talks to the adapter: when
// a call record shows that an earlier run ended inside its call and no run
// has reset the adapter since, what the adapter still sends of that call is
// taken (telexes it delivered go to "TELEX", the call's own answers are
// dropped), the adapter is reset, and the call record notes the reset. A
// damaged call record is removed after the reset. A reset without answer
// ends the run as ResetAdapter does, and the next run tries again. While
// another run holds the send lock (its call is up, not cut off) nothing is
// done; `holding_send_lock` says that the caller holds it itself. A call
// record that cannot be read or written ends the run (the caller takes the
// exit).
Fatal ResetAfterInterruptedCall(bool holding_send_lock = false);

}  // namespace server
