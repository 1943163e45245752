#include "server/line/adapter_exchange.h"

#include "common/checked_format.h"
#include "common/console_output.h"
#include "common/helpers.h"
#include "common/text_area.h"
#include "pc/host/console.h"
#include "server/core/run_settings.h"
#include "server/core/server_messages.h"
#include "server/line/channel.h"

namespace server {
namespace {

constexpr int kFirstPhaseTimeoutS = 1;
constexpr int kSecondPhaseTimeoutS = 60;
constexpr int kAcknowledgeTimeoutS = 30;

constexpr int kBeepHz = 500;
constexpr int kBeepMs = 200;

// Character `index` of `text`, 0 past its end.
char CharAt(std::string_view text, size_t index) { return index < text.size() ? text[index] : '\0'; }

// `text` from character `index` on; empty when it is shorter.
std::string_view From(std::string_view text, size_t index) {
  return index < text.size() ? text.substr(index) : std::string_view();
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

TelexStatus FromCode(int code) { return static_cast<TelexStatus>(static_cast<uint16_t>(code)); }

// One phase of ReadResponse: stores characters at *count while each comes
// within `timeout_s`; stops at a silence or when the buffer is full. A full
// buffer takes no further character from the driver, which keeps it for the
// next reader: a received telex loses nothing when a collection fills up.
// With `kept` the characters are taken from that position on and stay in
// the driver (kept reading); the position moves on past each one.
void CollectPhase(char* buffer, size_t size, size_t* count, int timeout_s, uint64_t* kept,
                  const KeptChunk& chunk) {
  for (;;) {
    if (*count >= size - 1) return;
    char ch = 0;
    if (!(kept != nullptr ? WaitKeptChar(&ch, timeout_s, kept) : WaitChar(&ch, timeout_s))) return;
    buffer[*count] = ch;
    ++*count;
    if (chunk && *count % kKeptChunkBytes == 0) chunk(*count, *kept);
  }
}

// A cleared answer buffer and the text ReadResponse left in it.
struct Answer {
  char text[kAnswerBytes] = {};
  std::string_view View() const { return common::AreaText(text); }
};

// ReadResponse, with `also_complete` (0: none) ending an answer as ETX does,
// and with `kept` (null: none) collecting by kept reading.
TelexStatus ReadAnswerEndingAt(char* buffer, size_t size, char also_complete, uint64_t* kept,
                               const KeptChunk& chunk = nullptr) {
  common::TraceEntry(kReadStartTraceEntry, {common::ArgNumber(static_cast<int>(size))});
  if (size == 0) return TelexStatus::ResponseOverflow;
  size_t count = 0;
  CollectPhase(buffer, size, &count, kFirstPhaseTimeoutS, kept, chunk);
  char last = count > 0 ? buffer[count - 1] : '\0';
  bool complete = last == kEtx || (also_complete != 0 && last == also_complete);
  if (count > 0 && !complete) CollectPhase(buffer, size, &count, kSecondPhaseTimeoutS, kept, chunk);
  buffer[count] = '\0';
  TelexStatus status = count == size - 1 ? TelexStatus::ResponseOverflow : TelexStatus::Ok;
  common::TraceEntry(kReadEndTraceEntry,
                     {common::ArgText(std::string_view(buffer, count)), common::ArgNumber(Code(status))});
  return status;
}

}  // namespace

TelexStatus ReadResponse(char* buffer, size_t size) { return ReadAnswerEndingAt(buffer, size, 0, nullptr); }

TelexStatus ReadKeptResponse(char* buffer, size_t size, uint64_t* position, const KeptChunk& chunk) {
  return ReadAnswerEndingAt(buffer, size, 0, position, chunk);
}

TelexStatus ReadCallAnswer(char* buffer, size_t size) { return ReadAnswerEndingAt(buffer, size, kSo, nullptr); }

TelexStatus ResetAdapterReading(AnswerReader read) {
  const char command[] = {kEsc, 'A'};
  if (!WriteString(std::string_view(command, sizeof command))) return TelexStatus::SerialSendError;
  Answer answer;
  TelexStatus status = read(answer.text, sizeof answer.text);
  if (status != TelexStatus::Ok) return status;
  std::string_view text = answer.View();
  if (CharAt(text, 0) != kStx) {
    // No adapter: the batch loop goes on and the next run tries again.
    // exits here: the reset answers TelexStatus to its many callers, and a stop is no status.
    common::FormattedEntryLine(kRunStoppedEntry, {common::ArgText("Adapter not responding")});
    pc::Beep(kBeepHz, kBeepMs);
    pc::Exit(0);
  }
  TelexStatus result = DecodeAdapterStatus(From(text, 1));
  common::TraceEntry(kResetTraceEntry, {common::ArgText(From(text, 2)), common::ArgNumber(Code(result))});
  return result;
}

TelexStatus PollAdapterReading(AnswerReader read) {
  if (!WriteChar(kEnq)) return TelexStatus::SerialSendError;
  Answer answer;
  TelexStatus status = read(answer.text, sizeof answer.text);
  if (status != TelexStatus::Ok) return status;
  std::string_view text = answer.View();
  if (Contains(text, "ENTER RESET")) ResetAdapterReading(read);
  if (Contains(text, "HOST FAULT")) ResetAdapterReading(read);
  TelexStatus result = TelexStatus::UnexpectedCharacter;
  if (text.empty()) {
    ResetAdapterReading(read);
  } else if (text[0] == kStx) {
    result = DecodeAdapterStatus(From(text, 1));
  }
  common::TraceEntry(kPollTraceEntry, {common::ArgText(From(text, 2)), common::ArgNumber(Code(result))});
  return result;
}

TelexStatus ResetAdapter() { return ResetAdapterReading(ReadResponse); }

TelexStatus PollAdapter() { return PollAdapterReading(ReadResponse); }

TelexStatus DecodeAdapterStatus(std::string_view text) {
  char letter = CharAt(text, 0);
  TelexStatus result = TelexStatus::UnexpectedCharacter;
  if (letter >= 'A' && letter <= 'S') {
    result = FromCode(Code(TelexStatus::AdapterStatusA) + (letter - 'A'));
  } else if (letter == 'V') {
    char activity = CharAt(text, 3);
    if (activity >= 'A' && activity <= 'E') result = FromCode(Code(TelexStatus::AdapterIdle) + (activity - 'A'));
  } else if (letter == 'X') {
    result = TelexStatus::HostFault;
  }
  common::TraceEntry(kStatusTraceEntry, {common::ArgNumber(Code(result))});
  return result;
}

TelexStatus DecodeCallCancel(std::string_view text) {
  char letter = CharAt(text, 0);
  common::TraceEntry(kCancelLetterTraceEntry, {common::ArgLetter(static_cast<unsigned char>(letter))});
  TelexStatus result = TelexStatus::UnexpectedCharacter;
  if (letter >= 'A' && letter <= 'S') result = FromCode(Code(TelexStatus::LineUnavailable) + (letter - 'A'));
  common::TraceEntry(kCancelStatusTraceEntry, {common::ArgNumber(Code(result))});
  return result;
}

TelexStatus SendWithHandshake(char (&noticeOut)[kNoticeBytes], std::string_view text) {
  for (char ch : text) {
    if (ch == '\0') break;
    if (!WriteChar(ch)) return TelexStatus::SerialSendError;
    if (Options().xonXoffMode == 0) {
      char reply = 0;
      if (!WaitChar(&reply, kAcknowledgeTimeoutS)) return TelexStatus::UnexpectedCharacter;
      if (reply == kSo) continue;
      if (reply != kNak) return TelexStatus::UnexpectedCharacter;
      Answer answer;
      TelexStatus status = ReadResponse(answer.text, sizeof answer.text);
      if (status != TelexStatus::Ok) return status;
      common::CopyBounded(noticeOut, From(answer.View(), 3), kNoticeBytes);
      return DecodeCallCancel(answer.View());
    }
    Answer answer;
    TelexStatus status = ReadResponse(answer.text, sizeof answer.text);
    if (status != TelexStatus::Ok) return status;
    if (!answer.View().empty()) return DecodeCallCancel(answer.View());
  }
  return TelexStatus::Ok;
}

}  // namespace server
