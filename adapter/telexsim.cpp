#include "adapter/telexsim.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "common/decimal.h"
#include "driver_link/driver_link.h"
#include "pc/bios/serial_port.h"
#include "pc/host/clock.h"
#include "pc/host/console.h"
#include "pc/host/error.h"
#include "pc/host/event_wait.h"
#include "pc/host/host_files.h"
#include "pc/host/pty.h"
#include "pc/machine.h"

namespace adapter {
namespace {

constexpr int kInboxScanMs = 500;
// An inbox file must be this old before it is taken, so that a file still
// being written is not delivered half.
constexpr int64_t kInboxSettleS = 1;
constexpr int kTransmitTimeoutMs = 2000;
// How often the line is looked at while output waits for room, or a telex
// handed out waits to be read.
constexpr int kLineCheckMs = 20;
constexpr const char* kDeliveredDir = "delivered";

// --- Host files through the PC layer --------------------------------------

pc::Status ReadWholeFile(const std::string& path, std::string* bytes) {
  return pc::ReadFileWhole(pc::M().files, path, SIZE_MAX, bytes);
}

// Creates `path` (which must not exist) holding `bytes`.
pc::Status CreateFile(const std::string& path, const std::string& bytes) {
  pc::HostFiles* files = pc::M().files;
  pc::HostFile file(files);
  if (pc::Status status = file.Open(path, pc::OpenFlag::kWrite | pc::OpenFlag::kCreate | pc::OpenFlag::kExclusive);
      !status.ok()) {
    return status;
  }
  size_t put = 0;
  pc::Status status = files->Write(file.handle(), bytes.data(), bytes.size(), &put);
  if (status.ok() && put != bytes.size()) status = pc::Status::Error(ENOSPC, "write", path);
  pc::Status closed = file.Close();
  if (status.ok()) status = closed;
  if (!status.ok()) files->Remove(path).IgnoreError();
  return status;
}

bool IsDirectory(const std::string& path) {
  pc::HostStat st;
  return pc::M().files->Stat(path, &st).ok() && st.is_directory;
}

std::string ErrorText(const pc::Status& failure) { return pc::ErrorText(failure.error_number()); }

// --- Options ----------------------------------------------------------------

// A number of up to seven digits.
bool ParseNumber(const std::string& text, int* number) {
  uint64_t value = 0;
  if (text.size() > 7 || !common::ReadDecimal(text, 9'999'999, &value)) return false;
  *number = static_cast<int>(value);
  return true;
}

struct NamedState {
  const char* name;
  AdapterState state;
};
constexpr NamedState kStates[] = {
    {"idle", AdapterState::kIdle},         {"retry", AdapterState::kRetryCycle},
    {"sending", AdapterState::kSending},   {"receiving", AdapterState::kReceiving},
    {"reset", AdapterState::kWasReset},    {"nopower", AdapterState::kNoPower},
    {"hostfault", AdapterState::kHostFault}, {"needsreset", AdapterState::kNeedsReset},
};

// --- The line: a pty or a serial port ----------------------------------------

class HostLine {
 public:
  virtual ~HostLine() = default;
  virtual pc::Status Read(uint8_t* buf, size_t count, size_t* got) = 0;
  // Writes what the line takes now, with the count in *put.
  virtual pc::Status Write(const std::string& bytes, size_t* put) = 0;
  // Whether the host has the line open.
  virtual bool HostOpen() = 0;
  // Bytes written that the host has not read yet, in *count.
  virtual pc::Status Unread(size_t* count) = 0;
  // How often the host discarded what it had not read.
  virtual uint64_t Discards() = 0;
  virtual int WaitHandle() = 0;
};

// On a pty the simulator sees the other side: whether it is open, what it
// has not read, and when it flushes its input.
class PtyLine : public HostLine {
 public:
  pc::PtyDevice pty;
  pc::Status Read(uint8_t* buf, size_t count, size_t* got) override { return pty.Read(buf, count, got); }
  pc::Status Write(const std::string& bytes, size_t* put) override {
    return pty.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), put);
  }
  bool HostOpen() override { return pty.OtherSideOpen(); }
  pc::Status Unread(size_t* count) override { return pty.Unread(count); }
  uint64_t Discards() override { return pty.Discards(); }
  int WaitHandle() override { return pty.fd(); }
};

// On a serial port the host's DTR shows as Data Set Ready; a character has
// gone to the host once it has left the port.
class ComLine : public HostLine {
 public:
  explicit ComLine(std::unique_ptr<pc::SerialPort> port) : port_(std::move(port)) {}
  pc::Status Read(uint8_t* buf, size_t count, size_t* got) override { return port_->Receive(buf, count, got); }
  pc::Status Write(const std::string& bytes, size_t* put) override {
    *put = 0;
    for (char c : bytes) {
      if (pc::Status sent = port_->Transmit(static_cast<uint8_t>(c), kTransmitTimeoutMs); !sent.ok()) return sent;
      ++*put;
    }
    return pc::Status::Ok();
  }
  bool HostOpen() override { return (port_->ModemStatus() & pc::kModemDataSetReady) != 0; }
  pc::Status Unread(size_t* count) override {
    *count = 0;
    return pc::Status::Ok();
  }
  uint64_t Discards() override { return 0; }
  int WaitHandle() override { return port_->WaitHandle(); }

 private:
  std::unique_ptr<pc::SerialPort> port_;
};

// --- The run -----------------------------------------------------------------

class Simulator {
 public:
  explicit Simulator(const TelexsimOptions& options) : options_(options), model_(options.model) {
    for (const auto& [number, rule] : options.rules) model_.SetRule(number, rule);
    model_.SetState(options.state);
    if (options.hold_xoff) model_.SetXoffHold(XoffHold::kNextCall);
    if (options.itelex.enabled) {
      itelex_ = std::make_unique<adapter::ItelexLine>(options.itelex, &model_,
                                                     [this](const std::string& text) { Log(text); });
      model_.SetLine(itelex_.get());
    }
  }

  int Run(HostLine* line) {
    line_ = line;
    host_open_ = line_->HostOpen();
    model_.SetHostReady(host_open_, Now());
    if (!host_open_) Log("waiting for the host to open the line");
    discards_ = line_->Discards();
    if (pc::Status opened = itelex_ != nullptr ? itelex_->Open() : pc::Status::Ok(); !opened.ok()) {
      pc::Err("telexsim - " + opened.ToString() + "\n");
      return 1;
    }
    // Always shown: callers need the port.
    if (itelex_ != nullptr && itelex_->port() != 0) {
      pc::Err("telexsim - i-Telex calls taken on port " + std::to_string(itelex_->port()) + "\n");
    }
    int64_t next_scan_ms = 0;
    for (;;) {
      int64_t now_ms = Now();
      WatchHost(now_ms);
      if (!options_.inbox_dir.empty() && now_ms >= next_scan_ms) {
        ScanInbox(now_ms);
        next_scan_ms = now_ms + kInboxScanMs;
      }
      model_.TakeOutput(now_ms, &unwritten_);
      if (!unwritten_.empty()) {
        size_t put = 0;
        if (pc::Status written = line_->Write(unwritten_, &put); !written.ok()) return LineFailed("write", written);
        unwritten_.erase(0, put);
      }
      if (pc::Status checked = CheckTaken(now_ms); !checked.ok()) return LineFailed("read", checked);
      WriteAccepted();
      MoveDelivered();

      int timeout_ms = -1;
      int64_t next_ms = model_.NextEventMs();
      if (next_ms >= 0) timeout_ms = static_cast<int>(std::clamp<int64_t>(next_ms - now_ms, 0, 60'000));
      if (!options_.inbox_dir.empty()) {
        int scan_ms = static_cast<int>(std::max<int64_t>(next_scan_ms - now_ms, 0));
        timeout_ms = timeout_ms < 0 ? scan_ms : std::min(timeout_ms, scan_ms);
      }
      // Nothing says when the host reads or when the line has room again
      // (a host that opens the line does wake the wait).
      if (host_open_ && (!unwritten_.empty() || model_.AwaitingTaken())) {
        timeout_ms = timeout_ms < 0 ? kLineCheckMs : std::min(timeout_ms, kLineCheckMs);
      }
      std::vector<pc::WaitItem> items(1);
      items[0].fd = line_->WaitHandle();
      if (itelex_ != nullptr) {
        itelex_->AddWaitItems(&items);
        int64_t line_ms = itelex_->NextEventMs();
        if (line_ms >= 0) {
          int wait_ms = static_cast<int>(std::clamp<int64_t>(line_ms - now_ms, 0, 60'000));
          timeout_ms = timeout_ms < 0 ? wait_ms : std::min(timeout_ms, wait_ms);
        }
      }
      pc::WaitResult result = pc::WaitResult::kTimeout;
      if (pc::Status waited = pc::WaitForAny(&items, timeout_ms, &result); !waited.ok()) {
        return LineFailed("wait", waited);
      }
      if (result == pc::WaitResult::kStop) return 0;
      if (result == pc::WaitResult::kInput && items[0].readable) {
        if (pc::Status read = ReadHost(); !read.ok()) return LineFailed("read", read);
      }
      if (itelex_ != nullptr) itelex_->Service(items, Now());
    }
  }

 private:
  int64_t Now() { return pc::M().clock->MonotonicMs(); }

  void Log(const std::string& text) {
    if (!options_.quiet) pc::Err("telexsim - " + text + "\n");
  }

  int LineFailed(const char* what, const pc::Status& failure) {
    pc::Err(std::string("telexsim - the line failed (") + what + "): " + ErrorText(failure) + "\n");
    return 1;
  }

  pc::Status ReadHost() {
    uint8_t buf[256];
    for (;;) {
      size_t got = 0;
      if (pc::Status status = line_->Read(buf, sizeof buf, &got); !status.ok()) return status;
      if (got == 0) return pc::Status::Ok();
      int64_t now_ms = Now();
      for (size_t i = 0; i < got; ++i) model_.Receive(buf[i], now_ms);
    }
  }

  // Deliveries wait for a host that has the line open.
  void WatchHost(int64_t now_ms) {
    bool open = line_->HostOpen();
    if (open == host_open_) return;
    host_open_ = open;
    model_.SetHostReady(open, now_ms);
    Log(open ? "the host opened the line" : "the host closed the line");
  }

  // Tells the model whether what it handed out reached the host: taken once
  // everything written has been read, lost when the host discarded its
  // input before reading it. A failure when the line failed.
  pc::Status CheckTaken(int64_t now_ms) {
    if (line_->Discards() != discards_) return Lost(now_ms);
    if (!model_.AwaitingTaken() || !unwritten_.empty()) return pc::Status::Ok();
    size_t unread = 0;
    if (pc::Status status = line_->Unread(&unread); !status.ok()) return status;
    if (unread != 0) return pc::Status::Ok();
    // A discard just now may be what emptied the line: look for its notice
    // before counting the telex as read.
    if (pc::Status status = ReadHost(); !status.ok()) return status;
    if (line_->Discards() != discards_) return Lost(now_ms);
    model_.OutputTaken();
    return pc::Status::Ok();
  }

  pc::Status Lost(int64_t now_ms) {
    discards_ = line_->Discards();
    if (!model_.AwaitingTaken()) return pc::Status::Ok();
    Log("the host discarded an incoming telex before reading it; it is delivered again");
    // What was not written yet is the rest of it.
    unwritten_.clear();
    model_.OutputLost(now_ms);
    return pc::Status::Ok();
  }

  void WriteAccepted() {
    const std::vector<CallRecord>& calls = model_.Calls();
    for (; reported_calls_ < calls.size(); ++reported_calls_) {
      const CallRecord& call = calls[reported_calls_];
      if (call.result == CallResult::kInProgress) break;
      if (call.result == CallResult::kAccepted && !call.answered) break;
      std::string who = call.number + (call.answerback.empty() ? "" : " " + call.answerback);
      if (call.result != CallResult::kAccepted) {
        Log("call to " + who + " not accepted" + (call.letter != 0 ? std::string(" (") + call.letter + ")" : ""));
        continue;
      }
      std::string path;
      if (options_.outbox_dir.empty()) {
        Log("telex to " + who + " accepted, " + std::to_string(call.text.size()) + " characters");
      } else if (pc::Status written = WriteOutboxFile(options_.outbox_dir, call, &path); written.ok()) {
        Log("telex to " + who + " accepted: " + path);
      } else {
        Log("telex to " + who + " accepted, but not written to the outbox: " + ErrorText(written));
      }
    }
  }

  // Takes new inbox files into the adapter's memory, in name order, while
  // they fit; the first that does not waits (and those after it).
  void ScanInbox(int64_t now_ms) {
    std::vector<std::string> names;
    if (pc::Status listed = pc::M().files->ListDir(options_.inbox_dir, &names); !listed.ok()) {
      if (!inbox_error_reported_) {
        Log("cannot read the inbox " + options_.inbox_dir + ": " + ErrorText(listed));
        inbox_error_reported_ = true;
      }
      return;
    }
    inbox_error_reported_ = false;
    std::sort(names.begin(), names.end());
    int64_t now_s = pc::M().clock->Now();
    for (const std::string& name : names) {
      if (name.empty() || name[0] == '.' || queued_.count(name) != 0 || refused_.count(name) != 0) continue;
      std::string path = options_.inbox_dir + "/" + name;
      pc::HostStat st;
      if (!pc::M().files->Stat(path, &st).ok() || st.is_directory) continue;
      if (now_s - st.mtime_s < kInboxSettleS) continue;
      std::string bytes;
      if (pc::Status read = ReadWholeFile(path, &bytes); !read.ok()) {
        Log("cannot read " + path + ": " + ErrorText(read));
        refused_.insert(name);
        continue;
      }
      int dropped = 0;
      std::string text = InboxTelexText(bytes, &dropped);
      if (text.size() > static_cast<size_t>(std::max(options_.model.memory_bytes, 0))) {
        Log(path + " is left in the inbox: its " + std::to_string(text.size()) +
            " characters do not fit into the adapter's memory of " + std::to_string(options_.model.memory_bytes));
        refused_.insert(name);
        continue;
      }
      int id = model_.QueueIncoming(text, now_ms);
      if (id == 0) {
        if (!memory_full_reported_) {
          Log("the adapter's memory is full (" + std::to_string(model_.MemoryUsed()) + " of " +
              std::to_string(options_.model.memory_bytes) + " characters): " + path + " waits in the inbox");
          memory_full_reported_ = true;
        }
        return;
      }
      memory_full_reported_ = false;
      if (dropped > 0) Log(path + ": " + std::to_string(dropped) + " framing characters left out");
      queued_[name] = id;
      Log("incoming telex taken into the adapter's memory: " + path);
    }
  }

  void MoveDelivered() {
    for (auto it = queued_.begin(); it != queued_.end();) {
      if (!model_.Delivered(it->second)) {
        ++it;
        continue;
      }
      std::string from = options_.inbox_dir + "/" + it->first;
      std::string dir = options_.inbox_dir + "/" + kDeliveredDir;
      if (!IsDirectory(dir)) pc::M().files->MakeDir(dir).IgnoreError();
      if (pc::Status moved = pc::M().files->Rename(from, dir + "/" + it->first); !moved.ok()) {
        // Keep it out of the next scan all the same: it was delivered.
        Log("delivered " + from + ", but it could not be moved: " + ErrorText(moved));
        refused_.insert(it->first);
      } else {
        Log("delivered " + from + " (the host read all of it)");
      }
      it = queued_.erase(it);
    }
  }

  const TelexsimOptions& options_;
  AdapterModel model_;
  HostLine* line_ = nullptr;
  std::string unwritten_;  // handed out by the model, not yet taken by the line
  bool host_open_ = false;
  uint64_t discards_ = 0;
  std::unique_ptr<adapter::ItelexLine> itelex_;
  size_t reported_calls_ = 0;
  std::map<std::string, int> queued_;
  std::set<std::string> refused_;
  bool inbox_error_reported_ = false;
  bool memory_full_reported_ = false;
};

}  // namespace

std::string TelexsimHelp() {
  return R"(Usage: telexsim [options]

A simulated telex adapter on a serial line, for the resident driver kavlodrv
on the other side. It answers resets, polls, calls and telex text as the
adapter does, delivers incoming telexes, and keeps what it is sent.

Line (one of):
  --pty                 a new pseudo-terminal (the default); its device path
                        is printed, e.g. "telexsim - adapter on /dev/pts/5"
  --link PATH           with --pty: also make PATH a symbolic link to it
                        (removed again at the end); give PATH to kavlodrv as
                        KAVLO_COM1=PATH
  --com N               serial port COM1 or COM2 (the device in KAVLO_COM1 or
                        KAVLO_COM2, default /dev/ttyS0, /dev/ttyS1), 9600 baud,
                        8 data bits, no parity, 2 stop bits; the host counts
                        as there while Data Set Ready is on

Telexes:
  --inbox DIR           every file put into DIR is an incoming telex: once it
                        is a second old (write elsewhere, then move it in) it
                        is taken into the adapter's memory, and delivered
                        framed SOH ... ETX (line feeds become CR LF; SOH, STX,
                        ETX are left out) while the host has the line open
                        and has been quiet, and has had the line open, for 2
                        seconds. It is moved to DIR/delivered when the host
                        has read all of it; a telex the host discarded unread
                        (a driver flushes its input when it starts) is
                        delivered again. While the memory is full, files wait
                        in the inbox and polls answer "V: A IDLE, MEMORY
                        FULL"; a file larger than the memory stays there.
  --memory N            the adapter's memory for incoming telexes, in
                        characters of text, 0 to 9999999 (default 16384)
  --outbox DIR          every telex the adapter accepts is written to DIR as
                        "NNNN-<number>.tlx" (NNNN the first free number from
                        0001): the lines "To: <number>", "Answerback:
                        <answerback dialled>" and an empty line, then the
                        text exactly as the remote teleprinter printed it
                        (CR LF line ends).

Behaviour:
  --rule NUMBER=ITEMS   what a number does when called (repeatable), e.g.
                        --rule 123456=busy:2 (busy twice, then answers).
                        Items, joined with ",":
                          answer, busy[:N], absent[:N], mismatch[:N],
                          outoforder[:N], changed[:N], engaged[:N],
                          noaccess[:N], nopath[:N], unavailable[:N],
                          cancel:X[:N]   call-cancel letter X (A..S),
                          status:X[:N]   status letter X instead of go-ahead,
                          silent[:N]     no answer to the call,
                          answerback:TEXT  the remote's answerback (a call
                                         dialling another one is cancelled),
                          drop:N[:X]     line drops after N text characters,
                          reject[:X]     telex refused at its end (default P),
                          noverdict      no answer at the end of the telex
                        ":N" applies to the first N calls only.
  --rules FILE          rules from FILE, one per line ("#" starts a comment
                        line)
  --paced               send at the telex line's 50 baud and print at that
                        rate: 150 ms a character each way; default: at once
  --xonxoff             XON/XOFF flow control, no go-ahead per character
                        (for a server run with /x)
  --hold-xoff           from the first call on, stop the host with XOFF and
                        never release it (shows the watchdog at work)
  --state STATE         what a poll reports when idle: idle, retry, sending,
                        receiving, reset, nopower, hostfault, needsreset
  --call-setup-ms N     milliseconds from placing a call (ESC "C") to its
                        first answer: the go-ahead SO, or NAK and the reason,
                        or STX and a status; 0 to 9999999, default 3000. The
                        server waits about 120 s for it: a longer time fails
                        every call. Below 1000 the remote is near: the answer comes
                        within the second that ends the server's read of the
                        answer to ESC "C". With --xonxoff keep it at 1000 or
                        more: there a refusal that comes that early goes
                        unnoticed, and the text goes out into nothing.
  --answer-ms N         milliseconds from a poll (ENQ) to its answer; 0 to
                        9999999, default 0 (at once). A real line at 9600
                        baud takes 14 for ENQ and the idle answer.
  --verdict-ms N        milliseconds from the end of a telex (ETX) to the
                        verdict, ACK or NAK and the reason; 0 to 9999999,
                        default 2000. The server waits 120 s (620 s with /x):
                        a longer time fails every telex.
  --quiet               no log lines on the error stream
  --help, /?            this text
  --version             the version

)" + ItelexHelp() + R"(
SIGTERM or SIGINT ends it cleanly (exit code 0); a failing line gives 1,
bad options 2.
)";
}

bool ParseRulesText(std::string_view text, std::vector<std::pair<std::string, NumberRule>>* rules,
                    std::string* error) {
  std::vector<std::pair<std::string, NumberRule>> parsed;
  int line_number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++line_number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line[0] == '#') continue;
    std::string number;
    NumberRule rule;
    if (pc::Status read = ParseNumberRule(line, &number, &rule); !read.ok()) {
      *error = "line " + std::to_string(line_number) + ": " + read.ToString();
      return false;
    }
    parsed.emplace_back(number, rule);
  }
  rules->insert(rules->end(), parsed.begin(), parsed.end());
  return true;
}

std::vector<std::string> TelexsimValueOptions() {
  return {"--link", "--com", "--inbox", "--outbox", "--rule", "--rules", "--state",
          "--call-setup-ms", "--verdict-ms", "--answer-ms"};
}

bool ParseTelexsimOptions(const std::vector<std::string>& args, TelexsimOptions* options, std::string* error) {
  TelexsimOptions parsed;
  bool pty_chosen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *error = arg + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
    } else if (arg == "--pty") {
      pty_chosen = true;
    } else if (arg == "--link") {
      if (!value(&parsed.link_path)) return false;
    } else if (arg == "--com") {
      if (!value(&text)) return false;
      if (text != "1" && text != "2") {
        *error = "--com takes 1 or 2";
        return false;
      }
      parsed.com_port = text[0] - '0';
    } else if (arg == "--inbox") {
      if (!value(&parsed.inbox_dir)) return false;
    } else if (arg == "--outbox") {
      if (!value(&parsed.outbox_dir)) return false;
    } else if (arg == "--rule") {
      if (!value(&text)) return false;
      std::string number;
      NumberRule rule;
      if (pc::Status read = ParseNumberRule(text, &number, &rule); !read.ok()) {
        *error = "--rule " + text + ": " + read.ToString();
        return false;
      }
      parsed.rules.emplace_back(number, rule);
    } else if (arg == "--rules") {
      if (!value(&text)) return false;
      std::string bytes;
      if (pc::Status read = ReadWholeFile(text, &bytes); !read.ok()) {
        *error = "cannot read " + text + ": " + ErrorText(read);
        return false;
      }
      std::string reason;
      if (!ParseRulesText(bytes, &parsed.rules, &reason)) {
        *error = text + ", " + reason;
        return false;
      }
    } else if (arg == "--paced") {
      parsed.model.char_ms = kTelexCharMs;
      parsed.model.line_char_ms = kTelexCharMs;
    } else if (arg == "--xonxoff") {
      parsed.model.flow = FlowMode::kXonXoff;
    } else if (arg == "--hold-xoff") {
      parsed.hold_xoff = true;
    } else if (arg == "--state") {
      if (!value(&text)) return false;
      bool found = false;
      for (const NamedState& named : kStates) {
        if (text == named.name) {
          parsed.state = named.state;
          found = true;
        }
      }
      if (!found) {
        *error = "unknown state " + text;
        return false;
      }
    } else if (arg == "--call-setup-ms" || arg == "--verdict-ms" || arg == "--answer-ms") {
      if (!value(&text)) return false;
      int ms = 0;
      if (!ParseNumber(text, &ms)) {
        *error = arg + " takes a number of milliseconds, 0 to 9999999";
        return false;
      }
      int* setting = arg == "--call-setup-ms" ? &parsed.model.call_setup_ms
                     : arg == "--verdict-ms"  ? &parsed.model.verdict_ms
                                              : &parsed.model.answer_ms;
      *setting = ms;
    } else if (arg == "--memory") {
      if (!value(&text)) return false;
      if (!ParseNumber(text, &parsed.model.memory_bytes)) {
        *error = "--memory takes a number of characters, 0 to 9999999";
        return false;
      }
    } else if (arg == "--quiet") {
      parsed.quiet = true;
    } else {
      OptionResult taken = ParseItelexOption(args, &i, &parsed.itelex, error);
      if (taken == OptionResult::kBad) return false;
      if (taken == OptionResult::kNotMine) {
        *error = "unknown option " + arg + " (see --help)";
        return false;
      }
    }
  }
  if (!CheckItelexOptions(parsed.itelex, error)) return false;
  if (pty_chosen && parsed.com_port != 0) {
    *error = "--pty and --com exclude each other";
    return false;
  }
  if (!parsed.link_path.empty() && parsed.com_port != 0) {
    *error = "--link is for a pty";
    return false;
  }
  *options = parsed;
  return true;
}

std::string InboxTelexText(std::string_view file_bytes, int* dropped) {
  std::string text;
  *dropped = 0;
  char previous = 0;
  for (char c : file_bytes) {
    if (c == static_cast<char>(kSoh) || c == static_cast<char>(kStx) || c == static_cast<char>(kEtx)) {
      ++*dropped;
      continue;
    }
    if (c == '\n' && previous != '\r') text += '\r';
    text += c;
    previous = c;
  }
  return text;
}

std::string OutboxFileText(const CallRecord& call) {
  return "To: " + call.number + "\r\nAnswerback: " + call.answerback + "\r\n\r\n" + call.text;
}

pc::Status WriteOutboxFile(const std::string& dir, const CallRecord& call, std::string* host_path) {
  std::string text = OutboxFileText(call);
  std::string temp = dir + "/.telexsim-" + call.number + ".tmp";
  pc::M().files->Remove(temp).IgnoreError();
  if (pc::Status created = CreateFile(temp, text); !created.ok()) return created;
  for (int n = 1; n <= 9999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d-", n);
    std::string path = dir + "/" + name + call.number + ".tlx";
    pc::HostStat st;
    if (pc::M().files->Stat(path, &st).ok()) continue;
    if (pc::Status renamed = pc::M().files->Rename(temp, path); !renamed.ok()) {
      pc::M().files->Remove(temp).IgnoreError();
      return renamed;
    }
    *host_path = path;
    return pc::Status::Ok();
  }
  pc::M().files->Remove(temp).IgnoreError();
  return pc::Status::Error(EEXIST, "rename", dir);
}

int RunTelexsim(const TelexsimOptions& options) {
  for (const std::string* dir : {&options.inbox_dir, &options.outbox_dir}) {
    if (!dir->empty() && !IsDirectory(*dir)) {
      pc::Err("telexsim - not a directory: " + *dir + "\n");
      return 1;
    }
  }
  if (pc::Status caught = pc::CatchStopSignals(); !caught.ok()) {
    pc::Err("telexsim - cannot catch SIGTERM and SIGINT: " + ErrorText(caught) + "\n");
    return 1;
  }
  std::unique_ptr<HostLine> line;
  if (options.com_port != 0) {
    pc::SerialPorts* ports = pc::M().serial;
    std::unique_ptr<pc::SerialPort> port;
    pc::Status taken = ports != nullptr ? ports->Open(options.com_port, &port) : pc::Status::Error(ENODEV, "open", "COM");
    std::string device = ports != nullptr ? ports->DeviceName(options.com_port) : "COM";
    if (!taken.ok()) {
      pc::Err("telexsim - cannot take " + device + ": " + ErrorText(taken) + "\n");
      return 1;
    }
    uint16_t status = 0;
    if (pc::Status set_up = port->Initialise(driver_link::kAdapterLineParams, &status); !set_up.ok()) {
      pc::Err("telexsim - cannot set up " + device + ": " + ErrorText(set_up) + "\n");
      return 1;
    }
    line = std::make_unique<ComLine>(std::move(port));
    if (!options.quiet) pc::Err("telexsim - adapter on " + device + "\n");
  } else {
    auto pty = std::make_unique<PtyLine>();
    if (pc::Status made = pty->pty.Open(); !made.ok()) {
      pc::Err("telexsim - cannot make a pseudo-terminal: " + ErrorText(made) + "\n");
      return 1;
    }
    if (!options.link_path.empty()) {
      if (pc::Status linked = pty->pty.MakeLink(options.link_path); !linked.ok()) {
        pc::Err("telexsim - cannot make the link " + options.link_path + ": " + ErrorText(linked) + "\n");
        return 1;
      }
    }
    std::string where = pty->pty.slave_path();
    if (!options.link_path.empty()) where += " (" + options.link_path + ")";
    // Always shown: the other side needs the path.
    pc::Err("telexsim - adapter on " + where + "\n");
    line = std::move(pty);
  }
  Simulator simulator(options);
  int code = simulator.Run(line.get());
  if (code == 0 && !options.quiet) pc::Err("telexsim - stopped\n");
  return code;
}

}  // namespace adapter
