#include "adapter/adapter_model.h"

#include <algorithm>

namespace adapter {
namespace {

constexpr size_t kSelectionLimit = 100;
// How long a CR waits for its LF before it is acknowledged alone.
constexpr int kLoneCrWaitMs = 50;

std::string Framed(uint8_t first, const std::string& text) {
  std::string bytes(1, static_cast<char>(first));
  bytes += text;
  bytes += static_cast<char>(kEtx);
  return bytes;
}

// The texts that the server keeps as a record's notice end with a line end
// before their ETX, as a teleprinter line does; the notice cleaning then
// drops the line that holds only the ETX.
std::string NoticeText(std::string text) {
  text += "\r\n";
  return text;
}

std::string LetterText(char letter, std::string_view text) {
  std::string answer(1, letter);
  answer += ": ";
  answer += text;
  return answer;
}

}  // namespace

AdapterModel::AdapterModel(ModelSettings settings) : settings_(settings) {}

void AdapterModel::SetRule(const std::string& number, const NumberRule& rule) { rules_[number] = rule; }

void AdapterModel::SetState(AdapterState state, bool announce, int64_t now_ms) {
  state_ = state;
  if (announce) Schedule(StatusAnswer(state), now_ms);
}

void AdapterModel::SetXoffHold(XoffHold hold) {
  hold_ = hold;
  if (hold == XoffHold::kNow) {
    SendFlow(kXoff);
    stopped_ = true;
  } else if (stopped_ && printing_.size() <= static_cast<size_t>(settings_.low_water)) {
    SendFlow(kXon);
    stopped_ = false;
  }
}

int AdapterModel::QueueIncoming(std::string text, int64_t at_ms) {
  if (MemoryUsed() + text.size() > static_cast<size_t>(std::max(settings_.memory_bytes, 0))) {
    memory_full_ = true;
    return 0;
  }
  int id = next_incoming_id_++;
  incoming_.push_back(Incoming{id, std::move(text), at_ms});
  return id;
}

bool AdapterModel::Delivered(int incoming_id) const {
  return std::find(delivered_.begin(), delivered_.end(), incoming_id) != delivered_.end();
}

int AdapterModel::MemoryUsed() const {
  size_t used = delivering_ != 0 ? delivering_text_.size() : 0;
  for (const Incoming& telex : incoming_) used += telex.text.size();
  for (const Incoming& telex : unconfirmed_) used += telex.text.size();
  return static_cast<int>(used);
}

void AdapterModel::SetHostReady(bool ready, int64_t now_ms) {
  if (ready && !host_ready_) host_ready_ms_ = now_ms;
  host_ready_ = ready;
}

void AdapterModel::OutputTaken() {
  if (unconfirmed_.empty()) return;
  for (const Incoming& telex : unconfirmed_) delivered_.push_back(telex.id);
  unconfirmed_.clear();
  memory_full_ = false;
}

void AdapterModel::OutputLost(int64_t now_ms) {
  std::vector<Incoming> again = std::move(unconfirmed_);
  unconfirmed_.clear();
  if (delivering_ != 0) {
    int id = delivering_;
    output_.erase(std::remove_if(output_.begin(), output_.end(),
                                 [id](const Pending& pending) { return pending.incoming == id; }),
                  output_.end());
    again.push_back(Incoming{delivering_, delivering_text_, now_ms});
    delivering_ = 0;
    delivering_handed_ = false;
  }
  for (auto it = again.rbegin(); it != again.rend(); ++it) {
    it->at_ms = now_ms;
    incoming_.push_front(std::move(*it));
  }
}

void AdapterModel::Inject(const std::string& bytes, int64_t at_ms) { Schedule(bytes, at_ms); }

void AdapterModel::Receive(uint8_t ch, int64_t now_ms) {
  Tick(now_ms);
  host_input_ += static_cast<char>(ch);
  last_host_ms_ = now_ms;
  // A call that ended in silence is over once the host speaks again.
  if (call_open_ && phase_ == Phase::kIdle && !CallAnswerWaiting()) EndCall(now_ms);
  if (escape_) {
    escape_ = false;
    HandleCommand(ch, now_ms);
  } else if (ch == kEsc) {
    escape_ = true;
  } else if (ch == kEnq) {
    Schedule(poll_answer_ ? *poll_answer_ : StatusAnswer(ReportedState()), now_ms + settings_.answer_ms);
  } else {
    HandleCharacter(ch, now_ms);
  }
  if (hold_ == XoffHold::kNow) {
    // Holding for good: every character the host still sends is answered
    // with XOFF again (the driver forgets an XOFF when it is polled).
    SendFlow(kXoff);
    stopped_ = true;
  }
}

void AdapterModel::HandleCommand(uint8_t letter, int64_t now_ms) {
  switch (letter) {
    case 'A':
      Reset(now_ms);
      return;
    case 'B':
      if (phase_ != Phase::kIdle) break;
      phase_ = Phase::kCallOpened;
      call_open_ = true;
      selection_.clear();
      if (hold_ == XoffHold::kNextCall) {
        hold_ = XoffHold::kNow;
        SendFlow(kXoff);
        stopped_ = true;
      }
      return;
    case 'C':
      if (phase_ == Phase::kSelected) {
        PlaceCall(now_ms);
        return;
      }
      if (phase_ == Phase::kIdle || phase_ == Phase::kCallOpened || phase_ == Phase::kSelecting) {
        // A call without a complete selection.
        call_open_ = true;
        calls_.push_back(CallRecord{});
        call_index_ = static_cast<int>(calls_.size()) - 1;
        call_rule_ = NumberRule{};
        Cancel('B', now_ms + settings_.call_setup_ms, settings_.flow == FlowMode::kHandshake,
               CallResult::kCancelled);
        return;
      }
      break;
    default:
      break;
  }
  ++stray_;
}

void AdapterModel::HandleCharacter(uint8_t ch, int64_t now_ms) {
  switch (phase_) {
    case Phase::kCallOpened:
      if (ch == kSoh) {
        phase_ = Phase::kSelecting;
        return;
      }
      break;
    case Phase::kSelecting:
      if (ch == kEtb) {
        phase_ = Phase::kSelected;
        return;
      }
      if (selection_.size() < kSelectionLimit) {
        selection_ += static_cast<char>(ch);
        return;
      }
      break;
    case Phase::kConnected:
    case Phase::kLineSetup:
      if (ch == kEtx) {
        EndOfText(now_ms);
      } else {
        TextCharacter(ch, now_ms);
      }
      return;
    default:
      break;
  }
  ++stray_;
}

void AdapterModel::Reset(int64_t now_ms) {
  ++resets_;
  for (const Pending& pending : output_) {
    if (pending.call_done != 0) calls_[pending.call_done - 1].result = CallResult::kAbandoned;
  }
  output_.clear();
  EndCall(now_ms);
  if (delivering_ != 0) {
    // The telex was cut short: it is delivered again whole later.
    incoming_.push_front(Incoming{delivering_, delivering_text_, now_ms});
    delivering_ = 0;
    delivering_handed_ = false;
  }
  CallRecord* call = CurrentCall();
  if (call != nullptr && call->result == CallResult::kInProgress) call->result = CallResult::kAbandoned;
  if (line_ != nullptr && (phase_ == Phase::kLineSetup || phase_ == Phase::kConnected || phase_ == Phase::kLineEnding)) {
    line_->Abandon(now_ms);
  }
  go_ahead_owed_ = false;
  phase_ = Phase::kIdle;
  call_index_ = -1;
  selection_.clear();
  printing_.clear();
  cr_ack_ms_ = -1;
  if (stopped_ && hold_ != XoffHold::kNow) {
    SendFlow(kXon);
    stopped_ = false;
  }
  if (state_ != AdapterState::kNoPower) state_ = AdapterState::kIdle;
  std::string answer = reset_answer_ ? *reset_answer_ : StatusAnswer(reset_answer_state_.value_or(state_));
  Schedule(answer, now_ms + settings_.reset_ms);
}

void AdapterModel::PlaceCall(int64_t now_ms) {
  CallRecord record;
  size_t comma = selection_.find(',');
  record.number = selection_.substr(0, comma);
  if (comma != std::string::npos) record.answerback = selection_.substr(comma + 1);
  calls_.push_back(record);
  call_index_ = static_cast<int>(calls_.size()) - 1;
  auto found = rules_.find(record.number);
  call_rule_ = found != rules_.end() ? found->second : NumberRule{};
  int earlier_calls = calls_per_number_[record.number]++;

  int64_t at_ms = now_ms + settings_.call_setup_ms;
  bool handshake = settings_.flow == FlowMode::kHandshake;
  if (state_ == AdapterState::kNoPower || state_ == AdapterState::kHostFault ||
      state_ == AdapterState::kNeedsReset) {
    Cancel('A', at_ms, handshake, CallResult::kCancelled);
    return;
  }
  if (line_ != nullptr) {
    phase_ = Phase::kLineSetup;
    line_placed_ms_ = now_ms;
    go_ahead_owed_ = false;
    line_->PlaceCall(record.number, record.answerback, now_ms);
    return;
  }
  CallOutcome outcome = CallOutcome::kAnswer;
  if (call_rule_.times < 0 || earlier_calls < call_rule_.times) outcome = call_rule_.outcome;
  if (outcome == CallOutcome::kAnswer && !call_rule_.answerback.empty() && !record.answerback.empty() &&
      record.answerback != call_rule_.answerback) {
    Cancel('D', at_ms, handshake, CallResult::kCancelled);
    return;
  }
  switch (outcome) {
    case CallOutcome::kAnswer:
      phase_ = Phase::kConnected;
      connect_ms_ = at_ms;
      if (handshake) Schedule(std::string(1, static_cast<char>(kSo)), at_ms);
      return;
    case CallOutcome::kCancel:
      Cancel(call_rule_.letter, at_ms, handshake, CallResult::kCancelled);
      return;
    case CallOutcome::kStatus:
      calls_[call_index_].result = CallResult::kCancelled;
      calls_[call_index_].letter = call_rule_.letter;
      Schedule(Framed(kStx, NoticeText(LetterText(call_rule_.letter, StatusLetterText(call_rule_.letter)))), at_ms, 0,
               call_index_ + 1);
      phase_ = Phase::kIdle;
      return;
    case CallOutcome::kSilent:
      // The call is never answered; what the host sends next is stray.
      calls_[call_index_].result = CallResult::kUnanswered;
      phase_ = Phase::kIdle;
      call_index_ = -1;
      return;
  }
}

void AdapterModel::TextCharacter(uint8_t ch, int64_t now_ms) {
  if (line_ != nullptr) {
    LineText(ch, now_ms);
    return;
  }
  CallRecord& call = calls_[call_index_];
  bool handshake = settings_.flow == FlowMode::kHandshake;
  if (call_rule_.drop_after_chars >= 0 && call.text.size() >= static_cast<size_t>(call_rule_.drop_after_chars)) {
    Cancel(call_rule_.drop_letter, now_ms + settings_.line_char_ms, handshake, CallResult::kCancelled);
    return;
  }
  call.text += static_cast<char>(ch);
  if (handshake) {
    if (ch == '\r') {
      // The host sends CR LF as one line end and waits once: the SO comes
      // after the LF, or after a while when no LF follows.
      cr_ack_ms_ = now_ms + settings_.line_char_ms + kLoneCrWaitMs;
      return;
    }
    cr_ack_ms_ = -1;
    Schedule(std::string(1, static_cast<char>(kSo)), now_ms + settings_.line_char_ms);
    return;
  }
  int64_t start_ms = std::max(now_ms, connect_ms_);
  if (!printing_.empty()) start_ms = std::max(start_ms, printing_.back());
  printing_.push_back(start_ms + settings_.line_char_ms);
  DrainPrinted(now_ms);
  if (stopped_ || printing_.size() >= static_cast<size_t>(settings_.high_water)) {
    SendFlow(kXoff);
    stopped_ = true;
  }
}

void AdapterModel::EndOfText(int64_t now_ms) {
  if (line_ != nullptr) {
    cr_ack_ms_ = -1;
    go_ahead_owed_ = false;
    phase_ = Phase::kLineEnding;
    line_->EndOfText(now_ms);
    return;
  }
  CallRecord& call = calls_[call_index_];
  cr_ack_ms_ = -1;
  int64_t printed_ms = printing_.empty() ? now_ms : std::max(now_ms, printing_.back());
  int64_t at_ms = printed_ms + settings_.verdict_ms;
  switch (call_rule_.verdict) {
    case Verdict::kAccept: {
      std::string text = "OK DELIVERED TO " + call.number;
      if (!call.answerback.empty()) text += " " + call.answerback;
      call.result = CallResult::kAccepted;
      Schedule(Framed(kAck, NoticeText(text)), at_ms, 0, call_index_ + 1);
      break;
    }
    case Verdict::kReject:
      Cancel(call_rule_.reject_letter, at_ms, true, CallResult::kRejected);
      break;
    case Verdict::kSilent:
      call.result = CallResult::kUnanswered;
      break;
  }
  phase_ = Phase::kIdle;
  call_index_ = -1;
}

// --- The line side -----------------------------------------------------------

void AdapterModel::LineText(uint8_t ch, int64_t now_ms) {
  calls_[call_index_].text += static_cast<char>(ch);
  line_->Text(static_cast<char>(ch), now_ms);
  if (settings_.flow == FlowMode::kXonXoff) {
    if (line_->Room() == 0) {
      SendFlow(kXoff);
      stopped_ = true;
    }
    return;
  }
  if (ch == '\r') {
    // One go-ahead for CR LF, as without a line.
    cr_ack_ms_ = now_ms + kLoneCrWaitMs;
    return;
  }
  cr_ack_ms_ = -1;
  go_ahead_owed_ = true;
  LineGoAhead(now_ms);
}

void AdapterModel::LineGoAhead(int64_t now_ms) {
  if (!go_ahead_owed_ || phase_ != Phase::kConnected || line_->Room() <= 0) return;
  go_ahead_owed_ = false;
  Schedule(std::string(1, static_cast<char>(kSo)), now_ms);
}

int64_t AdapterModel::LineAnswerMs(int64_t now_ms) const {
  return std::max(now_ms, line_placed_ms_ + kLineFirstAnswerMs);
}

void AdapterModel::LineAnswered(int64_t now_ms) {
  if (line_ == nullptr || phase_ != Phase::kLineSetup) return;
  phase_ = Phase::kConnected;
  connect_ms_ = now_ms;
  if (settings_.flow == FlowMode::kHandshake) Schedule(std::string(1, static_cast<char>(kSo)), LineAnswerMs(now_ms));
}

void AdapterModel::LineRoom(int64_t now_ms) {
  if (line_ == nullptr || phase_ != Phase::kConnected) return;
  if (settings_.flow == FlowMode::kHandshake) {
    LineGoAhead(now_ms);
  } else if (stopped_ && hold_ != XoffHold::kNow && line_->Room() > 0) {
    SendFlow(kXon);
    stopped_ = false;
  }
}

void AdapterModel::LineCancelled(char letter, int64_t now_ms) {
  if (line_ == nullptr || call_index_ < 0 ||
      (phase_ != Phase::kLineSetup && phase_ != Phase::kConnected && phase_ != Phase::kLineEnding)) {
    return;
  }
  bool ended = phase_ == Phase::kLineEnding;
  go_ahead_owed_ = false;
  if (stopped_ && hold_ != XoffHold::kNow) {
    SendFlow(kXon);
    stopped_ = false;
  }
  // After ETX the host takes a cancel only after NAK, in either flow mode.
  Cancel(letter, LineAnswerMs(now_ms), ended || settings_.flow == FlowMode::kHandshake,
         ended ? CallResult::kRejected : CallResult::kCancelled);
}

void AdapterModel::LineDelivered(int64_t now_ms) {
  if (line_ == nullptr || phase_ != Phase::kLineEnding || call_index_ < 0) return;
  CallRecord& call = calls_[call_index_];
  std::string text = "OK DELIVERED TO " + call.number;
  if (!call.answerback.empty()) text += " " + call.answerback;
  call.result = CallResult::kAccepted;
  Schedule(Framed(kAck, NoticeText(text)), now_ms, 0, call_index_ + 1);
  phase_ = Phase::kIdle;
  call_index_ = -1;
}

void AdapterModel::Cancel(char letter, int64_t at_ms, bool with_nak, CallResult result) {
  CallRecord& call = calls_[call_index_];
  call.result = result;
  call.letter = letter;
  std::string answer = NoticeText(LetterText(letter, CallCancelText(letter)));
  answer += static_cast<char>(kEtx);
  if (with_nak) answer.insert(answer.begin(), static_cast<char>(kNak));
  Schedule(answer, at_ms, 0, call_index_ + 1);
  phase_ = Phase::kIdle;
  call_index_ = -1;
  printing_.clear();
  cr_ack_ms_ = -1;
}

void AdapterModel::Schedule(const std::string& bytes, int64_t at_ms, int incoming, int call_done) {
  if (bytes.empty()) return;
  // Before the first answer that waits for a later time; after everything
  // due by then.
  size_t position = output_.size();
  for (size_t i = 0; i < output_.size(); ++i) {
    if (output_[i].first && output_[i].at_ms > at_ms) {
      position = i;
      break;
    }
  }
  std::deque<Pending> message;
  for (size_t i = 0; i < bytes.size(); ++i) {
    Pending pending;
    pending.byte = static_cast<uint8_t>(bytes[i]);
    pending.at_ms = at_ms;
    pending.first = i == 0;
    pending.incoming = incoming;
    if (i == 0) pending.call_done = call_done;
    if (i + 1 == bytes.size()) {
      pending.incoming_done = incoming;
      pending.ends_call = call_done != 0;
    }
    message.push_back(pending);
  }
  output_.insert(output_.begin() + static_cast<std::ptrdiff_t>(position), message.begin(), message.end());
  // Pacing: each byte at least char_ms after the one before it.
  int64_t previous_ms = position == 0 ? last_sent_ms_ : output_[position - 1].at_ms;
  for (size_t i = position; i < output_.size(); ++i) {
    output_[i].at_ms = std::max(output_[i].at_ms, previous_ms + settings_.char_ms);
    previous_ms = output_[i].at_ms;
  }
}

void AdapterModel::SendFlow(uint8_t ch) {
  // Only the latest flow character matters to the driver.
  flow_out_.assign(1, static_cast<char>(ch));
}

void AdapterModel::DrainPrinted(int64_t now_ms) {
  // On a line side the line's room releases the host (LineRoom), not a
  // simulated printer.
  if (line_ != nullptr) return;
  while (!printing_.empty() && printing_.front() <= now_ms) printing_.pop_front();
  if (stopped_ && hold_ != XoffHold::kNow && printing_.size() <= static_cast<size_t>(settings_.low_water)) {
    SendFlow(kXon);
    stopped_ = false;
  }
}

void AdapterModel::EndCall(int64_t at_ms) {
  if (!call_open_) return;
  call_open_ = false;
  call_end_ms_ = at_ms;
}

bool AdapterModel::CallAnswerWaiting() const {
  return std::any_of(output_.begin(), output_.end(), [](const Pending& pending) { return pending.ends_call; });
}

int64_t AdapterModel::DeliveryStartMs() const {
  // A telex is never delivered into the host's wait for an answer of its
  // call: the host would take it for that answer.
  if (incoming_.empty() || delivering_ != 0 || phase_ != Phase::kIdle || call_open_ || !output_.empty() ||
      stopped_ || state_ == AdapterState::kNoPower || !host_ready_) {
    return -1;
  }
  int64_t quiet_ms = std::max({last_host_ms_, host_ready_ms_, call_end_ms_}) + settings_.incoming_quiet_ms;
  return std::max(incoming_.front().at_ms, quiet_ms);
}

void AdapterModel::Tick(int64_t now_ms) {
  DrainPrinted(now_ms);
  if (cr_ack_ms_ >= 0 && cr_ack_ms_ <= now_ms) {
    int64_t due_ms = cr_ack_ms_;
    cr_ack_ms_ = -1;
    if (line_ != nullptr) {
      go_ahead_owed_ = true;
      LineGoAhead(due_ms);
    } else if (phase_ == Phase::kConnected) {
      Schedule(std::string(1, static_cast<char>(kSo)), due_ms);
    }
  }
  int64_t start_ms = DeliveryStartMs();
  if (start_ms >= 0 && start_ms <= now_ms) {
    Incoming telex = incoming_.front();
    incoming_.pop_front();
    delivering_ = telex.id;
    delivering_text_ = telex.text;
    Schedule(Framed(kSoh, telex.text), start_ms, telex.id);
  }
}

void AdapterModel::TakeOutput(int64_t now_ms, std::string* out) {
  // Events in turn: what a delivery or a go-ahead starts may be due too.
  do {
    Tick(now_ms);
    out->append(flow_out_);
    flow_out_.clear();
    while (!output_.empty() && output_.front().at_ms <= now_ms) {
      const Pending& pending = output_.front();
      out->push_back(static_cast<char>(pending.byte));
      last_sent_ms_ = pending.at_ms;
      if (pending.incoming != 0) delivering_handed_ = true;
      if (pending.incoming_done != 0) {
        // Handed out whole; it stays in the memory until the host took it.
        unconfirmed_.push_back(Incoming{pending.incoming_done, std::move(delivering_text_), pending.at_ms});
        delivering_text_.clear();
        delivering_ = 0;
        delivering_handed_ = false;
      }
      if (pending.call_done != 0) calls_[pending.call_done - 1].answered = true;
      if (pending.ends_call) EndCall(pending.at_ms);
      output_.pop_front();
    }
  } while (DeliveryStartMs() >= 0 && DeliveryStartMs() <= now_ms);
}

void AdapterModel::TakeFlowControl(std::string* out) {
  out->append(flow_out_);
  flow_out_.clear();
}

int64_t AdapterModel::NextEventMs() const {
  int64_t next_ms = -1;
  auto consider = [&next_ms](int64_t at_ms) {
    if (at_ms >= 0 && (next_ms < 0 || at_ms < next_ms)) next_ms = at_ms;
  };
  if (!flow_out_.empty()) consider(0);
  if (!output_.empty()) consider(output_.front().at_ms);
  consider(cr_ack_ms_);
  if (stopped_ && hold_ != XoffHold::kNow && !printing_.empty()) {
    size_t keep = static_cast<size_t>(std::max(settings_.low_water, 0));
    consider(printing_.size() > keep ? printing_[printing_.size() - keep - 1] : printing_.front());
  }
  consider(DeliveryStartMs());
  return next_ms;
}

AdapterState AdapterModel::ReportedState() const {
  if (phase_ != Phase::kIdle) return AdapterState::kSending;
  if (delivering_ != 0) return AdapterState::kReceiving;
  return state_;
}

std::string AdapterModel::StatusAnswer(AdapterState state) const {
  std::string text;
  switch (state) {
    case AdapterState::kIdle: text = "V: A IDLE"; break;
    case AdapterState::kRetryCycle: text = "V: B RETRY CYCLE"; break;
    case AdapterState::kSending: text = "V: C SENDING"; break;
    case AdapterState::kReceiving: text = "V: D RECEIVING"; break;
    case AdapterState::kWasReset: text = LetterText('I', StatusLetterText('I')); break;
    case AdapterState::kNoPower: text = LetterText('B', StatusLetterText('B')); break;
    case AdapterState::kHostFault: text = LetterText('X', StatusLetterText('X')); break;
    case AdapterState::kNeedsReset: text = LetterText('R', StatusLetterText('R')); break;
  }
  if (memory_full_) text += ", MEMORY FULL";
  return Framed(kStx, text);
}

CallRecord* AdapterModel::CurrentCall() {
  if (call_index_ < 0 || call_index_ >= static_cast<int>(calls_.size())) return nullptr;
  return &calls_[call_index_];
}

}  // namespace adapter
