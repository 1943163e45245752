// A model of the telex adapter on the host's serial line, as plain logic:
// it consumes the characters the host sends and answers, with timing, as
// the server's adapter dialogue expects. Time is passed in as milliseconds
// on any clock that never goes back.
//
// What it answers (characters from the adapter):
//   ESC "A" (reset)  after settings.reset_ms a status answer for the state
//                    after the reset (or the chosen reset answer); a call in
//                    progress is dropped
//   ENQ (poll)       after settings.answer_ms a status answer: STX, letter,
//                    ": ", text, ETX; for "V"
//                    the activity letter is the fourth character after STX
//                    ("V: A IDLE", "V: C SENDING", "X: HOST FAULT", ...)
//   ESC "B"          opens a call; nothing is answered
//   SOH nr "," ab ETB the selection: number and answerback to call
//   ESC "C"          places the call; after settings.call_setup_ms the
//                    number's rule decides: SO (go ahead), NAK and a
//                    call-cancel answer ("E: NUMBER BUSY" ETX), STX and a
//                    status answer, or silence
//   text             handshake mode: SO after each character once printed on
//                    the remote (settings.line_char_ms), one SO for a line
//                    end CR LF (the host waits once for it); XON/XOFF mode: no
//                    go-aheads, XOFF when the print buffer reaches its high
//                    water mark, XON when it has drained to the low one
//   ETX              ends the telex; after settings.verdict_ms ACK and
//                    "OK DELIVERED TO <number> <answerback>" ETX, or NAK and a
//                    call-cancel answer, or silence
// In XON/XOFF mode a call-cancel answer comes without NAK (the letter first).
// An answer due earlier than one already waiting for its time goes out
// first; answers never mix.
// With a line side (SetLine, line_side.h) a placed call goes to the line
// instead of the number rules: the go-ahead after ESC "C" comes when the
// line reports the call answered (LineAnswered), a text character's go-ahead
// when the line has room for the next one (at once, or at LineRoom), the
// verdict after ETX when the line reports the telex printed (LineDelivered),
// and a call-cancel answer whenever the line reports the call cancelled
// (LineCancelled). No first answer of a line call comes before
// kLineFirstAnswerMs after ESC "C", so that it never falls into the host's
// read of the answer to ESC "C" itself.
// Telexes received from the line wait in the adapter's memory (at most
// settings.memory_bytes of text). One is delivered unasked as SOH text ETX
// when the host has the line open (SetHostReady), the adapter is idle and
// in no call, and the host has been quiet, has had the line open, and has
// had the call's last answer, for settings.incoming_quiet_ms. A call lasts
// from ESC "B" until its last answer has gone out (the verdict, a cancel,
// a status answer); a call that ends in silence lasts until the host sends
// again. So nothing is delivered while the host waits for an answer of its
// call. It leaves the memory only when the line
// reports that the host took everything handed out (OutputTaken); when the
// line reports that the host discarded it (OutputLost), it is delivered
// again whole. A telex that finds no room is refused, and every status
// answer then ends with ", MEMORY FULL" until a telex leaves the memory.
// Output is paced at settings.char_ms per character (0: at once).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "adapter/call_rules.h"
#include "adapter/line_side.h"
#include "formats/line_codes.h"

namespace adapter {

// Control characters of the adapter line.
using formats::kAck;
using formats::kEnq;
using formats::kEsc;
using formats::kEtb;
using formats::kEtx;
using formats::kNak;
using formats::kSo;
using formats::kSoh;
using formats::kStx;
using formats::kXoff;
using formats::kXon;

// One character on the 50-baud telex line (7.5 units of 20 ms).
constexpr int kTelexCharMs = 150;

// ESC "C" to the earliest first answer of a call on a line side.
constexpr int kLineFirstAnswerMs = 1500;

// The state the adapter reports when it is not busy with a call or a
// delivery (those report kSending and kReceiving).
enum class AdapterState {
  kIdle,        // "V: A IDLE"
  kRetryCycle,  // "V: B RETRY CYCLE"
  kSending,     // "V: C SENDING"
  kReceiving,   // "V: D RECEIVING"
  kWasReset,    // "I: ADAPTER WAS RESET"
  kNoPower,     // "B: NO POWER ON DCE" (a reset does not change it)
  kHostFault,   // "X: HOST FAULT" (cleared by a reset)
  kNeedsReset,  // "R: ENTER RESET" (cleared by a reset)
};

enum class FlowMode { kHandshake, kXonXoff };

// When the adapter holds the host's output stopped for good.
enum class XoffHold {
  kNever,
  kNow,       // XOFF at once and after every character received, never XON
  kNextCall,  // the same from the next ESC "B" on
};

struct ModelSettings {
  FlowMode flow = FlowMode::kHandshake;
  int char_ms = 0;               // pacing of the adapter's output
  int line_char_ms = 0;          // printing one character on the remote
  int reset_ms = 100;            // reset to its answer
  int answer_ms = 0;             // poll (ENQ) to its answer
  int call_setup_ms = 3000;      // ESC "C" to the call's first answer
  int verdict_ms = 2000;         // ETX to the verdict
  int incoming_quiet_ms = 2000;  // host silence before an unasked delivery
  int high_water = 32;           // XON/XOFF mode: print buffer fill for XOFF
  int low_water = 8;             // and for XON
  int memory_bytes = 16384;      // telex text kept until the host takes it
};

enum class CallResult { kInProgress, kAccepted, kCancelled, kRejected, kUnanswered, kAbandoned };

// One call the host placed.
struct CallRecord {
  std::string number;      // as dialled
  std::string answerback;  // as dialled (may be empty)
  std::string text;        // the characters the remote printed, as sent
  CallResult result = CallResult::kInProgress;
  char letter = 0;         // the cancel or status letter that ended it
  bool answered = false;   // the call's last answer has gone out to the host
};

class AdapterModel {
 public:
  explicit AdapterModel(ModelSettings settings = {});

  // A character from the host arrives at `now_ms`.
  void Receive(uint8_t ch, int64_t now_ms);
  // Appends the characters due for the host by `now_ms`, in order.
  void TakeOutput(int64_t now_ms, std::string* out);
  // Appends only the flow control character due now (XON or XOFF), which a
  // line may carry at once, ahead of everything else: an XOFF sent on a
  // character's arrival reaches the driver before its next send request.
  void TakeFlowControl(std::string* out);
  // When the model next has something to do on its own (a character due,
  // a delivery to start, an XON); -1 when it waits for the host only.
  int64_t NextEventMs() const;

  // Rules per number; a number without one answers.
  void SetRule(const std::string& number, const NumberRule& rule);
  // The state reported when idle. With `announce` a status answer for it is
  // sent unasked at `now_ms` (how the adapter says "ENTER RESET" or
  // "HOST FAULT" on its own).
  void SetState(AdapterState state, bool announce = false, int64_t now_ms = 0);
  AdapterState State() const { return state_; }
  // The state whose status answer a reset gives; unset: the state after the
  // reset (idle, or no power).
  void SetResetAnswerState(std::optional<AdapterState> state) { reset_answer_state_ = state; }
  // Raw characters answered to ENQ or to a reset instead of a status answer
  // (empty: silence); unset: the normal answer. For fault tests.
  void SetPollAnswer(std::optional<std::string> raw) { poll_answer_ = std::move(raw); }
  void SetResetAnswer(std::optional<std::string> raw) { reset_answer_ = std::move(raw); }
  void SetXoffHold(XoffHold hold);
  const ModelSettings& Settings() const { return settings_; }

  // Places the host's calls on `line` (not owned; nullptr: the number
  // rules answer them).
  void SetLine(LineSide* line) { line_ = line; }
  // What the line side reports about the call it was given; each is ignored
  // when that call is no longer in progress.
  void LineAnswered(int64_t now_ms);
  void LineRoom(int64_t now_ms);
  void LineCancelled(char letter, int64_t now_ms);
  void LineDelivered(int64_t now_ms);
  // True from ESC "B" until the call's last answer is scheduled.
  bool InCall() const { return phase_ != Phase::kIdle; }
  // True from ESC "B" until the call's last answer has gone out (or, for a
  // call that ends in silence, until the host sends again).
  bool CallOpen() const { return call_open_; }

  // A telex from the line, kept in the memory and delivered as SOH text ETX
  // from `at_ms` on. Returns its number (1, 2, ...), or 0 when the memory
  // has no room for it (the memory then reports itself full).
  int QueueIncoming(std::string text, int64_t at_ms);
  // True once the host took the whole telex (OutputTaken after its ETX).
  bool Delivered(int incoming_id) const;
  // Telexes in the memory that wait for a delivery (again).
  int IncomingWaiting() const { return static_cast<int>(incoming_.size()); }
  // Bytes of telex text in the memory, delivered or not, until taken.
  int MemoryUsed() const;
  bool MemoryFull() const { return memory_full_; }

  // Whether the host has the line open (a pty's other side, DTR on a
  // port); open at the start. Deliveries start only while it is.
  void SetHostReady(bool ready, int64_t now_ms);
  // Everything TakeOutput handed out so far has been taken by the host:
  // the telexes handed out whole are delivered and leave the memory.
  void OutputTaken();
  // What TakeOutput handed out since the host last took everything never
  // reached it (the host discarded it): the telexes in it, and the one
  // being handed out, go back to the front of the memory and are
  // delivered again whole from `now_ms` on.
  void OutputLost(int64_t now_ms);
  // True while part of a telex was handed out and not yet reported taken.
  bool AwaitingTaken() const { return !unconfirmed_.empty() || (delivering_ != 0 && delivering_handed_); }

  // Raw characters sent unasked from `at_ms` on (flow control, garbage).
  void Inject(const std::string& bytes, int64_t at_ms);

  // Everything the host sent, in order.
  const std::string& HostInput() const { return host_input_; }
  const std::vector<CallRecord>& Calls() const { return calls_; }
  int Resets() const { return resets_; }
  // Host characters that meant nothing where they came.
  int StrayCharacters() const { return stray_; }

 private:
  // kLineSetup: placed on the line side, not yet answered; kLineEnding: ETX
  // given to the line side, the verdict not yet come.
  enum class Phase { kIdle, kCallOpened, kSelecting, kSelected, kConnected, kLineSetup, kLineEnding };
  struct Pending {
    uint8_t byte = 0;
    int64_t at_ms = 0;
    bool first = false;     // first byte of an answer or a telex
    int incoming = 0;       // byte of this incoming telex
    int incoming_done = 0;  // last byte of this incoming telex
    int call_done = 0;      // first byte of the verdict of call number (index + 1)
    bool ends_call = false;  // last byte of a call's last answer
  };
  struct Incoming {
    int id = 0;
    std::string text;
    int64_t at_ms = 0;
  };

  void HandleCommand(uint8_t letter, int64_t now_ms);
  void HandleCharacter(uint8_t ch, int64_t now_ms);
  void Reset(int64_t now_ms);
  void PlaceCall(int64_t now_ms);
  void TextCharacter(uint8_t ch, int64_t now_ms);
  void LineText(uint8_t ch, int64_t now_ms);
  void LineGoAhead(int64_t now_ms);
  int64_t LineAnswerMs(int64_t now_ms) const;
  void EndOfText(int64_t now_ms);
  void Cancel(char letter, int64_t at_ms, bool with_nak, CallResult result);
  // `incoming`: the bytes are the delivery of that telex.
  void Schedule(const std::string& bytes, int64_t at_ms, int incoming = 0, int call_done = 0);
  void SendFlow(uint8_t ch);
  void Tick(int64_t now_ms);
  void EndCall(int64_t at_ms);
  bool CallAnswerWaiting() const;
  int64_t DeliveryStartMs() const;
  void DrainPrinted(int64_t now_ms);
  AdapterState ReportedState() const;
  std::string StatusAnswer(AdapterState state) const;
  CallRecord* CurrentCall();

  ModelSettings settings_;
  std::map<std::string, NumberRule> rules_;
  std::map<std::string, int> calls_per_number_;
  AdapterState state_ = AdapterState::kIdle;
  std::optional<AdapterState> reset_answer_state_;
  std::optional<std::string> poll_answer_;
  std::optional<std::string> reset_answer_;

  Phase phase_ = Phase::kIdle;
  bool escape_ = false;
  std::string selection_;
  int call_index_ = -1;
  NumberRule call_rule_;
  int64_t connect_ms_ = 0;
  std::deque<int64_t> printing_;  // XON/XOFF mode: when each buffered character is printed
  int64_t cr_ack_ms_ = -1;        // handshake: SO due for a CR that no LF followed
  LineSide* line_ = nullptr;
  int64_t line_placed_ms_ = 0;    // ESC "C" of the call on the line side
  bool go_ahead_owed_ = false;    // line side: an SO waits for room
  bool call_open_ = false;        // see CallOpen()
  int64_t call_end_ms_ = INT64_MIN / 2;  // when the last call ended

  std::deque<Pending> output_;  // in time order; answers are never interleaved
  int64_t last_sent_ms_ = INT64_MIN / 2;
  std::string flow_out_;  // XON/XOFF, sent before anything else
  bool stopped_ = false;  // the host is held by our XOFF
  XoffHold hold_ = XoffHold::kNever;

  std::deque<Incoming> incoming_;  // in the memory, waiting for a delivery
  int next_incoming_id_ = 1;
  int delivering_ = 0;             // being handed out
  std::string delivering_text_;
  bool delivering_handed_ = false;  // some of it was handed out
  std::vector<Incoming> unconfirmed_;  // handed out whole, not yet taken
  std::vector<int> delivered_;
  bool memory_full_ = false;
  int64_t last_host_ms_ = INT64_MIN / 2;
  bool host_ready_ = true;
  int64_t host_ready_ms_ = INT64_MIN / 2;

  std::string host_input_;
  std::vector<CallRecord> calls_;
  int resets_ = 0;
  int stray_ = 0;
};

}  // namespace adapter
