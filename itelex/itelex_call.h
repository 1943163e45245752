// One i-Telex call as plain logic, time passed in as milliseconds on a clock
// that never goes back: the bytes from the remote station go in, the bytes
// for it come out, and the call says how it stands. The connection itself
// (and the directory lookup before it) is the caller's.
//
// Outgoing (the adapter calls a teleprinter):
//   1. once connected: Version, then Direct Dial with the extension;
//   2. the remote's first Acknowledge or Baudot Data says its printer runs
//      (a Heartbeat only says it is there: its printer may still be
//      starting); a Reject says why not ("occ" busy, "abs" absent, "nc" not
//      connected, "der" derailed, "na" extension not allowed);
//   3. WRU; what comes back is read until it holds the answerback the mail
//      names (blanks and line ends do not count, nor does the case, nor a
//      welcome banner before it), or until times.answerback_ms passed. A
//      mail naming no answerback takes what came until a pause of
//      times.answerback_quiet_ms (stations pause for seconds inside their
//      answerback, so the pause is long);
//   4. the host's text goes out as ITA2 in Baudot Data packets, never more
//      codes unprinted at the remote (sent less its Acknowledge count) than
//      settings.window; a character waits in a small buffer of its own
//      until the window has room, and the host gets its go-ahead while that
//      buffer has room;
//   5. after the host's end of text, once the remote has printed everything:
//      WRU once more, read as in 3, and it must match as at the start (the
//      telex reached the station it was meant for); then End, and the call
//      is delivered.
// A failure ends the call with the adapter's call-cancel letter for it
// (call_rules.h gives their texts): kCancel* below.
//
// Incoming (a station calls the adapter): Version is answered with Version,
// Direct Dial for another extension than the own one is refused "na", else
// an Acknowledge of 0 says the printer runs; the text is taken (WRU answered
// with the own answerback, every Baudot Data packet acknowledged at once)
// until End, a closed connection, silence or the size limit.
//
// Both sides: after times.heartbeat_ms without sending, an Acknowledge of
// the codes taken so far goes out (a Heartbeat before the printer runs: a
// Heartbeat would say it has not started), and a remote silent for
// times.silence_ms ends the call.
//
// Incoming only: a call that prints nothing (shifts, WRUs and keep-alives
// do not count) for times.idle_ms is ended, so that a caller that only
// keeps the connection up cannot hold a slot.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "itelex/ita2.h"
#include "itelex/itelex_packet.h"

namespace itelex {

// The call-cancel letters this line answers with.
constexpr char kCancelUnavailable = 'A';  // the directory server could not be asked
constexpr char kCancelMismatch = 'D';     // the answerback is not the one the mail names
constexpr char kCancelBusy = 'E';         // "occ"
constexpr char kCancelAbsent = 'F';       // "abs", "nc", no connection to the station
constexpr char kCancelOutOfOrder = 'G';   // "der", no start, an unknown refusal
constexpr char kCancelNoAccess = 'L';     // "na"
constexpr char kCancelNoPath = 'M';       // the number is in no phonebook or directory
constexpr char kCancelFaultyLine = 'O';   // the call broke off during the text

// The call-cancel letter for a Reject's reason.
char CancelLetterForReject(std::string_view reason);

// Whether the answerback `received` from the remote holds `expected` (the
// mail's); an empty `expected` matches anything.
bool AnswerbackMatches(std::string_view expected, std::string_view received);
// The answerback in `received` for a log line: the line that holds
// `expected` (or the last line with text when it is not there), its blanks
// and case as AnswerbackMatches compares them; "(none)" when nothing came.
std::string AnswerbackShown(std::string_view expected, std::string_view received);

// Stations start an idle printer in about 5.4 s, send a welcome banner
// first, and give their answerback in blocks with pauses of up to about
// 5 s between them; their last letters came up to 19 s after the WRU.
struct CallTimes {
  int connect_ms = 15000;          // TCP connection set up
  int start_ms = 30000;            // Direct Dial to the remote's printer running
  int answerback_ms = 25000;       // WRU to the answerback the mail names, at most
  int answerback_quiet_ms = 7000;  // the pause that ends an answerback nobody named
  int heartbeat_ms = 10000;        // sending nothing for this long sends a keep-alive
  int silence_ms = 30000;          // nothing received for this long ends the call
  int end_ms = 60000;              // end of text to everything printed, at most
  int idle_ms = 120000;            // incoming: nothing printed for this long ends the call
};

struct OutgoingSettings {
  int window = 32;        // codes unprinted at the remote, at most (2..127)
  int local_chars = 16;   // host characters taken ahead of the window
  std::string own_answerback;  // sent when the remote asks WRU
  CallTimes times;
};

class OutgoingCall {
 public:
  enum class State {
    kConnecting,
    kStarting,
    kAnswerback,
    kTexting,
    kEnding,
    kFinalAnswerback,  // everything printed; the answerback asked again
    kDelivered,
    kFailed
  };
  enum class Event { kAnswered, kRoom, kDelivered, kCancelled };

  OutgoingCall(const OutgoingSettings& settings, uint8_t extension_code, std::string expected_answerback,
               int64_t now_ms);

  // The connection to the remote is up.
  void Connected(int64_t now_ms);
  void Received(std::string_view bytes, int64_t now_ms);
  // The connection ended, or could not be made.
  void Closed(int64_t now_ms);
  void Tick(int64_t now_ms);

  // Host characters the call takes now without waiting.
  int Room() const;
  void Text(char ch, int64_t now_ms);
  void EndOfText(int64_t now_ms);
  // The host gave the call up (a reset): End, no verdict.
  void Abandon(int64_t now_ms);

  // Appends the bytes for the remote to *out.
  void TakeOutput(std::string* out);
  // Delivered, failed or abandoned: close once the output is written.
  bool Finished() const { return finished_; }
  bool TakeEvent(Event* event);
  // When Tick has something to do next (-1: nothing but input).
  int64_t NextEventMs() const;

  State state() const { return state_; }
  char cancel_letter() const { return letter_; }
  // Why it failed, for the log.
  const std::string& reason() const { return reason_; }
  const std::string& answerback() const { return answerback_; }
  // The answerback given at the end.
  const std::string& final_answerback() const { return final_answerback_; }
  int InFlight() const { return (sent_ - acked_) & 0xFF; }

 private:
  void Handle(const Packet& packet, int64_t now_ms);
  void Started(int64_t now_ms);
  void TakeCodes(std::string_view codes, int64_t now_ms);
  void FinishAnswerback(int64_t now_ms);
  // The answer to the WRU asked now has run out of time (or, with no
  // answerback named, paused long enough).
  bool AnswerOver(int64_t now_ms) const;
  void AskFinalAnswerback(int64_t now_ms);
  void FinishFinalAnswerback(int64_t now_ms);
  void Pump(int64_t now_ms);
  void Send(const std::string& bytes, int64_t now_ms);
  void Fail(char letter, const std::string& reason, bool send_end, int64_t now_ms);
  bool Texting() const {
    return state_ == State::kTexting || state_ == State::kEnding || state_ == State::kFinalAnswerback;
  }

  OutgoingSettings settings_;
  uint8_t extension_code_ = 0;
  std::string expected_;
  State state_ = State::kConnecting;
  bool finished_ = false;
  char letter_ = 0;
  std::string reason_;
  std::deque<Event> events_;
  std::string output_;
  PacketReader reader_;

  ita2::Encoder encoder_;
  ita2::Decoder decoder_;
  std::string answerback_;
  std::string final_answerback_;
  std::deque<char> local_;   // host characters not yet sent
  std::string urgent_;       // codes to send before the host's (WRU, own answerback)
  uint8_t sent_ = 0;         // codes sent, modulo 256
  uint8_t acked_ = 0;        // the remote's last Acknowledge
  bool any_ack_ = false;     // an Acknowledge came
  uint8_t received_ = 0;     // the remote's codes, modulo 256
  bool end_of_text_ = false;

  int64_t state_ms_ = 0;       // when the current state began
  int64_t last_rx_ms_ = 0;
  int64_t last_tx_ms_ = 0;
  int64_t answerback_ms_ = -1;  // the last answerback character (of the one asked for now)
  bool answer_complete_ = false;  // the answerback named has arrived
};

struct IncomingSettings {
  std::string own_extension;   // empty: every extension is taken
  std::string own_answerback;  // sent on WRU
  // Well inside the 20000 characters the server takes from the adapter in one run.
  size_t max_text_chars = 8000;
  CallTimes times;
};

class IncomingCall {
 public:
  IncomingCall(const IncomingSettings& settings, int64_t now_ms);

  // Refuses the call with a Reject for `reason` ("occ") and ends it.
  void Refuse(std::string_view reason, int64_t now_ms);
  void Received(std::string_view bytes, int64_t now_ms);
  void Closed(int64_t now_ms);
  void Tick(int64_t now_ms);

  void TakeOutput(std::string* out);
  bool Finished() const { return finished_; }
  int64_t NextEventMs() const;

  // The printer ran for this call (Direct Dial taken).
  bool accepted() const { return accepted_; }
  // What the caller sent, as text (CR and LF as they came).
  const std::string& text() const { return text_; }
  // The text holds more than blanks and line ends.
  bool HasTelex() const;
  // How it ended, for the log.
  const std::string& reason() const { return reason_; }
  // Set once the text reached settings.max_text_chars and the call was ended.
  bool cut() const { return cut_; }

 private:
  void Handle(const Packet& packet, int64_t now_ms);
  void Accept(int64_t now_ms);
  void TakeCodes(std::string_view codes, int64_t now_ms);
  void Send(const std::string& bytes, int64_t now_ms);
  void End(const std::string& reason, bool send_end, int64_t now_ms);

  IncomingSettings settings_;
  bool accepted_ = false;
  bool finished_ = false;
  bool version_sent_ = false;
  bool cut_ = false;
  std::string reason_;
  std::string text_;
  std::string output_;
  PacketReader reader_;
  ita2::Encoder encoder_;
  ita2::Decoder decoder_;
  uint8_t received_ = 0;  // codes received (and printed), modulo 256
  int64_t last_rx_ms_ = 0;
  int64_t last_tx_ms_ = 0;
  int64_t last_print_ms_ = 0;  // the last character printed (or the call's start)
};

}  // namespace itelex
