// The i-Telex line in real time on 127.0.0.1 for tests: the adapter model
// with the line, and the host played by the test (it places a call and sends
// a telex as the server does, character by character after each go-ahead).
// The test owns the stations and servers; `serve` runs them once a turn.
#pragma once

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "adapter/adapter_model.h"
#include "adapter/itelex_line.h"
#include "pc/host/clock.h"
#include "pc/host/event_wait.h"

namespace itelex_testing {

inline std::string Ch(uint8_t byte) { return std::string(1, static_cast<char>(byte)); }
inline int64_t NowMs() { return pc::PosixClock()->MonotonicMs(); }

// `printed` without the welcome banner a station prints first (CR LF, a
// date, two blanks, a time, CR LF); "(no banner)" and what was printed when
// it does not start with one.
inline std::string WithoutBanner(const std::string& printed) {
  static const std::regex kBanner("^\r\n[0-3][0-9]\\.[01][0-9]\\.[0-9]{4}  [0-2][0-9]:[0-5][0-9]\r\n");
  std::smatch match;
  if (!std::regex_search(printed, match, kBanner)) return "(no banner)" + printed;
  return printed.substr(match.length(0));
}

class LineHarness {
 public:
  // REQUIRES: `options` complete (phonebook written); `serve` runs the
  // test's stations and servers once.
  LineHarness(const adapter::ItelexOptions& options, const adapter::ModelSettings& settings,
              std::function<void()> serve)
      : serve_(std::move(serve)) {
    model_ = std::make_unique<adapter::AdapterModel>(settings);
    line_ = std::make_unique<adapter::ItelexLine>(options, model_.get(),
                                                          [this](const std::string& text) { log_ += text + "\n"; });
    model_->SetLine(line_.get());
  }
  // 0, or -1 with *error.
  int Open(std::string* error) {
    pc::Status opened = line_->Open();
    if (!opened.ok()) *error = opened.ToString();
    return opened.ok() ? 0 : -1;
  }

  // One turn of everyone: the test's peers, the line, the model.
  void Turn() {
    if (serve_) serve_();
    std::vector<pc::WaitItem> items;
    line_->AddWaitItems(&items);
    pc::WaitResult waited{};
    pc::WaitForAny(&items, 2, &waited).IgnoreError();
    int64_t now = NowMs();
    line_->Service(items, now);
    model_->TakeOutput(now, &host_in_);
  }
  bool RunUntil(const std::function<bool()>& done, int limit_ms) {
    int64_t end = NowMs() + limit_ms;
    while (!done() && NowMs() < end) Turn();
    return done();
  }
  void HostSends(const std::string& bytes) {
    for (char c : bytes) model_->Receive(static_cast<uint8_t>(c), NowMs());
  }
  // The next character from the adapter (0 when none came in time).
  char NextFromAdapter(int limit_ms = 60000) {
    RunUntil([&] { return !host_in_.empty(); }, limit_ms);
    if (host_in_.empty()) return 0;
    char c = host_in_[0];
    host_in_.erase(0, 1);
    return c;
  }
  // The whole answer that starts with what came (until ETX).
  std::string RestOfAnswer() {
    RunUntil([&] { return host_in_.find(Ch(adapter::kEtx)) != std::string::npos; }, 60000);
    std::string answer = host_in_;
    host_in_.clear();
    return answer;
  }
  // Plays the server sending a telex: the call, every character after its
  // go-ahead (one for CR LF), ETX. The adapter's answer that ended it: "SO"
  // and the verdict, or the cancel after NAK.
  std::string SendTelex(const std::string& selection, const std::string& text) {
    using adapter::kEsc;
    HostSends(Ch(kEsc) + "B" + Ch(adapter::kSoh) + selection + Ch(adapter::kEtb) + Ch(kEsc) + "C");
    char first = NextFromAdapter();
    if (first != static_cast<char>(adapter::kSo)) return std::string(1, first) + RestOfAnswer();
    for (size_t i = 0; i < text.size(); ++i) {
      HostSends(std::string(1, text[i]));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      char go = NextFromAdapter();
      if (go != static_cast<char>(adapter::kSo)) return std::string(1, go) + RestOfAnswer();
    }
    HostSends(Ch(adapter::kEtx));
    char verdict = NextFromAdapter();
    return std::string(1, verdict) + RestOfAnswer();
  }

  adapter::AdapterModel& model() { return *model_; }
  adapter::ItelexLine& line() { return *line_; }
  std::string& host_in() { return host_in_; }
  const std::string& log() const { return log_; }

 private:
  std::function<void()> serve_;
  std::unique_ptr<adapter::AdapterModel> model_;
  std::unique_ptr<adapter::ItelexLine> line_;
  std::string host_in_;
  std::string log_;
};

}  // namespace itelex_testing
