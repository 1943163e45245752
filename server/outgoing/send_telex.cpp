#include "server/outgoing/send_telex.h"

#include "lists/list_call.h"
#include "lists/list_lock.h"

#include <algorithm>
#include <memory>

#include "common/console_output.h"
#include "common/helpers.h"
#include "common/text_area.h"
#include "lists/list_call.h"
#include "lists/list_lock.h"
#include "pc/dos/dos_file.h"
#include "pc/host/clock.h"
#include "pc/machine.h"
#include "server/core/capture_file.h"
#include "server/core/fatal.h"
#include "server/core/run_settings.h"
#include "server/core/server_messages.h"
#include "server/line/channel.h"
#include "server/line/kept_capture.h"
#include "server/outgoing/call_frames.h"
#include "server/outgoing/call_record.h"

namespace server {
namespace {

// A line of the telex file, its line end included, and its terminator.
constexpr size_t kLineBytes = 500;
// Where the description starts in a call-cancel or verdict answer.
constexpr size_t kDescriptionOffset = 3;
// The characters that start the call's first answer after ESC "C": the
// go-ahead, a status answer, a call cancel.
constexpr char kCallAnswerStarts[] = {kSo, kStx, kNak, '\0'};
// The limit between two characters of a telex the adapter delivers, as in
// the second phase of ReadResponse.
constexpr int kTelexCharTimeoutS = 60;

// `text` from character `index` on; empty when it is shorter.
std::string_view From(std::string_view text, size_t index) {
  return index < text.size() ? text.substr(index) : std::string_view();
}

// An answer buffer of the exchange, cleared.
struct Answer {
  char text[kAnswerBytes] = {};
  std::string_view View() const { return common::AreaText(text); }
};

// Telexes the adapter delivered during the call go where reception finds
// them, on the disk before the call goes on.
void KeepTelexes(std::string_view telexes) {
  if (telexes.empty()) return;
  AppendToCapture(telexes, {FatalLocation::kDrainCaptureOpen, FatalLocation::kDrainCaptureWrite,
                            FatalLocation::kDrainCaptureClose});
}

// The rest of a telex whose SOH has been read, up to its ETX or a silence.
void ReadTelexRest(std::string* telex) {
  char ch = 0;
  while (WaitChar(&ch, kTelexCharTimeoutS)) {
    *telex += ch;
    if (ch == kEtx) return;
  }
}

// One answer of the call into `answer`: ReadCallAnswer when `call_answer`,
// else ReadResponse. Telexes delivered into the read are no part of it; a
// telex the read ended inside is read on to its ETX.
TelexStatus ReadCallPart(Answer* answer, bool call_answer = false) {
  char raw[kAnswerBytes] = {};
  TelexStatus status = call_answer ? ReadCallAnswer(raw, sizeof raw) : ReadResponse(raw, sizeof raw);
  FrameSplit split;
  SplitFrames(common::AreaText(raw), &split);
  if (split.open) ReadTelexRest(&split.telexes);
  KeepTelexes(split.telexes);
  common::CopyBounded(answer->text, split.answer, sizeof answer->text);
  return status;
}

TelexStatus ReadAnswer(Answer* answer) { return ReadCallPart(answer); }

// WaitChar for the call's next character; a telex the adapter delivers
// meanwhile is kept and the wait goes on for the time that is left.
bool WaitCallChar(char* reply, int timeout_s) {
  pc::Clock* clock = pc::M().clock;
  const int64_t deadline_ms = clock->MonotonicMs() + int64_t{timeout_s} * 1000;
  for (;;) {
    if (!WaitChar(reply, timeout_s)) return false;
    if (*reply != kSoh) return true;
    std::string telex(1, kSoh);
    ReadTelexRest(&telex);
    KeepTelexes(telex);
    int64_t left_ms = deadline_ms - clock->MonotonicMs();
    if (left_ms <= 0) return false;
    timeout_s = static_cast<int>((left_ms + 999) / 1000);
  }
}

void SetNotice(char (&notice)[kNoticeBytes], std::string_view text) {
  common::CopyBounded(notice, text, kNoticeBytes);
}

// Moves what the adapter sent unasked into the capture file, so that no
// answer of the call picks it up and reception still gets it. It is taken
// by kept reading: the driver drops it only once it is on the disk, so a
// run killed in the middle leaves it in the driver; all of it is on the
// disk before the call goes on, and before an overflow ends the run.
void DrainToCapture() {
  std::unique_ptr<char[]> buffer(new char[kDrainBytes]());
  TelexStatus status = TakeIntoCapture(buffer.get(), kDrainBytes,
                                       {FatalLocation::kDrainCaptureOpen, FatalLocation::kDrainCaptureWrite,
                                        FatalLocation::kDrainCaptureClose});
  if (status != TelexStatus::Ok) FatalStatus(status, FatalLocation::kDrainOverflow);
}

// The call, up to the adapter's go-ahead for the text: Ok when the text may
// be sent, otherwise the answer of the call.
TelexStatus PlaceCall(lists::TransitRecord& record, CallUp* call, CallMarks* marks) {
  TelexStatus status = PollAdapter();
  if (status != TelexStatus::AdapterIdle) return status;

  // From here the adapter is in a call of ours: a run killed from now on
  // leaves the record that tells the next one so.
  call->record = record;
  call->step = CallStep::kPlaced;
  call->repeat = marks->repeat;
  WriteCallRecord(*call);
  marks->placed = true;

  const char open_call[] = {kEsc, 'B'};
  WriteString(std::string_view(open_call, sizeof open_call));
  Answer answer;
  status = ReadAnswer(&answer);
  if (status != TelexStatus::Ok) return status;

  if (!WriteString(BuildSelection(common::AreaText(record.recipientAddress)))) {
    return TelexStatus::SerialSendError;
  }

  const char place_call[] = {kEsc, 'C'};
  WriteString(std::string_view(place_call, sizeof place_call));
  Answer placed;
  status = ReadCallPart(&placed, /*call_answer=*/true);
  if (status != TelexStatus::Ok) return status;

  if (Options().xonXoffMode != 0) {
    // Without go-aheads the adapter answers only to refuse the call, with a
    // call-cancel answer that starts at its letter.
    Answer cancel;
    status = ReadAnswer(&cancel);
    if (status != TelexStatus::Ok) return status;
    if (cancel.View().empty()) return TelexStatus::Ok;
    SetNotice(record.notice, From(cancel.View(), kDescriptionOffset));
    return DecodeCallCancel(cancel.View());
  }

  // When the remote is near, the call's first character (and the answer
  // after it) already came within the read of the answer to ESC "C": the
  // call goes on from there instead of waiting for a character that was
  // taken. Otherwise it is awaited.
  std::string_view early = placed.View();
  size_t first = early.find_first_of(kCallAnswerStarts);
  if (!early.empty() && early.back() == kSo) first = early.size() - 1;
  char reply = 0;
  bool answer_read = first != std::string_view::npos;
  if (answer_read) {
    reply = early[first];
  } else if (!WaitCallChar(&reply, kCallSetupTimeoutS)) {
    return TelexStatus::UnexpectedCharacter;
  }
  if (reply == kSo) return TelexStatus::Ok;
  if (reply != kStx && reply != kNak) return TelexStatus::UnexpectedCharacter;

  // The rest of the answer: a status answer after STX (its letter first,
  // then its text), a call-cancel answer after NAK.
  Answer rest;
  if (answer_read) {
    common::CopyBounded(rest.text, From(early, first + 1), sizeof rest.text);
  } else {
    status = ReadAnswer(&rest);
    if (status != TelexStatus::Ok) return status;
  }
  if (reply == kStx) {
    SetNotice(record.notice, From(rest.View(), 1));
    return DecodeAdapterStatus(rest.View());
  }
  SetNotice(record.notice, From(rest.View(), kDescriptionOffset));
  return DecodeCallCancel(rest.View());
}

// Sends the lines of the open telex file while each goes out whole; the
// status of the first line that did not, or Ok (also when a read failed:
// the file's error state tells).
TelexStatus SendLines(pc::DosFile& telex, lists::TransitRecord& record, bool repeat) {
  TelexStatus status = TelexStatus::Ok;
  int line_number = 1;
  if (repeat) {
    status = SendWithHandshake(record.notice, kRepeatLine);
    common::PrintEntry(kLineSentEntry, {common::ArgNumber(line_number)});
    ++line_number;
  }
  char line[kLineBytes] = {};
  while (status == TelexStatus::Ok) {
    size_t length = telex.Gets(line, sizeof line);
    if (length == 0) break;
    status = SendWithHandshake(record.notice, std::string_view(line, length));
    common::PrintEntry(kLineSentEntry, {common::ArgNumber(line_number)});
    ++line_number;
  }
  return status;
}

// The adapter's verdict after ETX.
TelexStatus AwaitVerdict(lists::TransitRecord& record) {
  int timeout_s = Options().xonXoffMode != 0 ? kXonXoffVerdictTimeoutS : kVerdictTimeoutS;
  char reply = 0;
  if (!WaitCallChar(&reply, timeout_s)) return TelexStatus::UnexpectedCharacter;
  if (reply != kAck && reply != kNak) return TelexStatus::UnexpectedCharacter;
  Answer answer;
  TelexStatus status = ReadAnswer(&answer);
  if (status != TelexStatus::Ok) return status;
  SetNotice(record.notice, From(answer.View(), kDescriptionOffset));
  return reply == kAck ? TelexStatus::Transmitted : DecodeCallCancel(answer.View());
}

void TraceEnd(TelexStatus status) { common::TraceEntry(kTransmissionEndTraceEntry, {common::ArgNumber(Code(status))}); }

// The answer of a call: when the call was ours, the call record gets it
// (with the notice it left) before the caller hears of it.
TelexStatus CallEnded(const lists::TransitRecord& record, CallUp* call, const CallMarks& marks, TelexStatus status) {
  if (!marks.placed) return status;
  call->step = CallStep::kVerdict;
  call->verdict = status;
  common::CopyBounded(call->notice, common::AreaText(record.notice), sizeof call->notice);
  WriteCallRecord(*call);
  return status;
}

// Takes what the adapter still sends: telexes to the capture, the rest
// dropped. Reads on while a read fills its buffer or ends inside a telex.
void DrainKeepingTelexes() {
  std::unique_ptr<char[]> buffer(new char[kDrainBytes]());
  FrameSplit split;
  for (;;) {
    std::fill(buffer.get(), buffer.get() + kDrainBytes, '\0');
    TelexStatus status = ReadResponse(buffer.get(), kDrainBytes);
    std::string_view read = common::AreaText(buffer.get(), kDrainBytes);
    SplitFrames(read, &split);
    KeepTelexes(split.telexes);
    split.telexes.clear();
    if (read.empty() || (status == TelexStatus::Ok && !split.open)) return;
  }
}

}  // namespace

std::string BuildSelection(std::string_view recipientAddress) {
  std::string_view address = common::AreaText(recipientAddress.data(), recipientAddress.size());
  size_t first_digit = address.find_first_of("0123456789");
  std::string_view rest = first_digit == std::string_view::npos ? std::string_view() : address.substr(first_digit);

  // The next word of `rest`, skipping the blanks before it.
  auto next_word = [&rest]() {
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
      rest = {};
      return std::string_view();
    }
    rest = rest.substr(start);
    size_t end = rest.find(' ');
    std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    return word;
  };

  std::string_view number = next_word();
  std::string_view second = next_word();
  std::string_view third = next_word();

  std::string selection(1, kSoh);
  selection += number;
  selection += ',';
  if (!second.empty()) {
    selection += second;
    if (!third.empty()) {
      selection += ' ';
      for (char ch : third) {
        if (ch < 'A' || ch > 'Z') break;
        selection += ch;
      }
    }
  }
  selection += kEtb;
  return selection;
}

TelexStatus SendTelex(lists::TransitRecord& record) {
  CallMarks marks;
  return SendTelex(record, &marks);
}

TelexStatus SendTelex(lists::TransitRecord& record, CallMarks* marks) {
  marks->placed = false;
  DrainToCapture();

  std::string telex_name(common::AreaText(record.telexFile));
  pc::DosFile telex;
  if (!telex.Open(telex_name, "rt").ok()) return TelexStatus::FileNameError;

  CallUp call;
  TelexStatus status = PlaceCall(record, &call, marks);
  if (status != TelexStatus::Ok) return CallEnded(record, &call, *marks, status);

  status = SendLines(telex, record, marks->repeat);
  // A read error must not pass for the end of the text: the end of text
  // would have the remote accept half a telex.
  if (status == TelexStatus::Ok && telex.error()) {
    FatalSystemError(telex_name, telex.status(), FatalLocation::kSendTelexRead);
  }
  if (pc::Status closed = telex.Close(); !closed.ok()) {
    FatalSystemError(telex_name, closed, FatalLocation::kSendTelexClose);
  }
  if (status != TelexStatus::Ok) {
    TraceEnd(status);
    return CallEnded(record, &call, *marks, status);
  }

  // From ETX on the remote may print the telex whole.
  call.step = CallStep::kEndOfText;
  WriteCallRecord(call);
  if (!WriteChar(kEtx)) return CallEnded(record, &call, *marks, TelexStatus::SerialSendError);
  status = AwaitVerdict(record);
  TraceEnd(status);
  return CallEnded(record, &call, *marks, status);
}

void ResetAfterInterruptedCall(bool holding_send_lock) {
  CallUp call;
  CallRecordRead found = ReadCallRecord(&call);
  if (found == CallRecordRead::kNone || (found == CallRecordRead::kFound && call.adapterReset)) return;
  // A sending pass of another run that holds the send lock has its call up
  // now: that call is not cut off, and a reset would cut it. Held here, the
  // lock also keeps another pass from placing a call during the reset.
  lists::ListLock send_lock;
  if (!holding_send_lock && lists::TakeListLock(lists::kSendLock, 0, &send_lock).wait == lists::LockWait::kBusy) return;
  // The answers of the call that was cut off would otherwise be read as the
  // reset's answer.
  DrainKeepingTelexes();
  ResetAdapter();
  if (found == CallRecordRead::kDamaged) {
    common::ConsoleLine(std::string(kCallRecordFile) + " was damaged; the adapter was reset and it was removed");
    RemoveCallRecord();
    return;
  }
  call.adapterReset = true;
  WriteCallRecord(call);
}

}  // namespace server
