#include "testing/scripted_line.h"

#include <algorithm>
#include <fstream>

#include "driver_link/driver_link.h"
#include "server/core/capture_file.h"
#include "testing/fake_machine.h"

namespace tests {

void ScriptedLine::Deliver(const std::string& bytes, int64_t delay_ms) {
  int64_t at = clock_->NowMs() + delay_ms;
  for (char c : bytes) pending_.emplace_back(at++, c);
}

void ScriptedLine::Note(const char* event) const {
  if (event_log.empty()) return;
  std::ofstream out(event_log, std::ios::app);
  out << event << "\n";
}

size_t ScriptedLine::NotedDrop() const {
  if (event_log.empty()) return 0;
  std::ifstream in(event_log);
  std::string line;
  size_t count = 0;
  while (std::getline(in, line)) {
    if (line.rfind("dropped ", 0) == 0) count = std::stoul(line.substr(8));
  }
  return count;
}

pc::Status ScriptedLine::Call(uint8_t vector, pc::InterruptRegs* regs) {
  if (vector == driver_link::kKeptVector) {
    // As the driver serves kept reading: positions count from the first
    // character delivered; a peek sees only what is due.
    uint16_t function = regs->ax;
    uint64_t position = driver_link::PositionOf(*regs);
    uint64_t offset = position - tail_position_;
    size_t due = 0;
    while (due < pending_.size() && pending_[due].first <= clock_->NowMs()) ++due;
    regs->ax = 0;
    if (function == static_cast<uint16_t>(driver_link::KeptFunction::kPeek)) {
      bool found = position >= tail_position_ && offset < due;
      regs->buffer = found ? static_cast<uint8_t>(pending_[offset].second) : 0;
      regs->dx = found ? driver_link::kPeekFound : 0;
      return pc::Status::Ok();
    }
    if (function == static_cast<uint16_t>(driver_link::KeptFunction::kDrop)) {
      // Characters still on their way count as held: an earlier process's
      // clock may have run further than this one's.
      if (position > tail_position_ + pending_.size()) {
        regs->ax = driver_link::kPutError;
      } else {
        for (; tail_position_ < position; ++tail_position_) pending_.pop_front();
        // What is left was in the driver already when it was dropped before.
        int64_t at = clock_->NowMs();
        for (auto& [due_ms, ch] : pending_) due_ms = std::min(due_ms, at++);
        Note(("dropped " + std::to_string(tail_position_ - kFirstPosition)).c_str());
      }
    }
    driver_link::PutPosition(tail_position_, regs);
    return pc::Status::Ok();
  }
  regs->ax = 0;
  regs->dx = 0;
  if (vector == driver_link::kGetVector) {
    regs->buffer = 0;
    if (!pending_.empty() && pending_.front().first <= clock_->NowMs()) {
      regs->buffer = static_cast<uint8_t>(pending_.front().second);
      pending_.pop_front();
      ++tail_position_;
    }
    return pc::Status::Ok();
  }
  char c = static_cast<char>(regs->buffer);
  sent += c;
  if (sent.size() >= 2 && sent.substr(sent.size() - 2) == "\x1b" "A") {
    capture_at_resets.push_back(pc::FakeMachine::HostFileExists(server::kCaptureFile));
    Note("reset");
    Deliver(reset_answer, 100);
  }
  if (c == '\x05') {
    Note("poll");
    Deliver(poll_answer, 100);
  }
  return pc::Status::Ok();
}

}  // namespace tests
