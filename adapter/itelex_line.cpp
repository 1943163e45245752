#include "adapter/itelex_line.h"

#include <algorithm>
#include <cerrno>

#include "common/decimal.h"
#include "itelex/ita2.h"
#include "pc/host/error.h"
#include "pc/host/host_files.h"
#include "pc/machine.h"

namespace adapter {

// --- Options -------------------------------------------------------------------

namespace {

constexpr size_t kMaxAnswerbackCode = 20;
// A directory reply longer than this is not one.
constexpr size_t kMaxDirectoryReply = 4096;

bool ParsePort(const std::string& text, bool zero_allowed, int* port) {
  uint64_t value = 0;
  if (text.size() > 5 || !common::ReadDecimal(text, 65535, &value) || (value == 0 && !zero_allowed)) return false;
  *port = static_cast<int>(value);
  return true;
}

// "HOST:PORT" or (with `port_optional`) "HOST"; with `host_optional` also "PORT".
bool ParseHostPort(const std::string& text, bool host_optional, bool port_optional, bool zero_port,
                   std::string* host, int* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    if (host_optional && common::IsDigits(text)) {
      host->clear();
      return ParsePort(text, zero_port, port);
    }
    if (!port_optional || text.empty()) return false;
    *host = text;
    return true;
  }
  std::string name = text.substr(0, colon);
  if (name.empty()) return false;
  if (!ParsePort(text.substr(colon + 1), zero_port, port)) return false;
  *host = name;
  return true;
}

// The most bytes of the phonebook and the PIN file.
constexpr size_t kMostFileBytes = 1u << 20;

}  // namespace

std::string OwnAnswerback(const ItelexOptions& options) {
  std::string answerback = options.own_number;
  if (!options.answerback_code.empty()) {
    if (!answerback.empty()) answerback += ' ';
    answerback += options.answerback_code;
  }
  return answerback;
}

OptionResult ParseItelexOption(const std::vector<std::string>& args, size_t* i, ItelexOptions* options,
                               std::string* error) {
  const std::string& arg = args[*i];
  static const char* const kTaking[] = {"--line",         "--phonebook",     "--directory", "--listen",
                                        "--port-file",    "--own-number",    "--own-extension",
                                        "--answerback-code", "--window", "--pin-file", "--register-interval"};
  bool mine = false;
  for (const char* name : kTaking) mine = mine || arg == name;
  if (!mine) return OptionResult::kNotMine;
  if (*i + 1 >= args.size()) {
    *error = arg + " needs a value";
    return OptionResult::kBad;
  }
  const std::string& value = args[++*i];
  auto bad = [&](const std::string& reason) {
    *error = arg + " " + reason;
    return OptionResult::kBad;
  };
  if (arg == "--line") {
    if (value != "itelex" && value != "sim") return bad("takes itelex or sim");
    options->enabled = value == "itelex";
  } else if (arg == "--phonebook") {
    options->phonebook_path = value;
  } else if (arg == "--directory") {
    if (!ParseHostPort(value, false, true, false, &options->directory_host, &options->directory_port)) {
      return bad("takes HOST or HOST:PORT");
    }
  } else if (arg == "--listen") {
    if (!ParseHostPort(value, true, false, true, &options->listen_host, &options->listen_port)) {
      return bad("takes PORT or HOST:PORT");
    }
    options->listen = true;
  } else if (arg == "--port-file") {
    options->port_file = value;
  } else if (arg == "--own-number") {
    if (!common::IsDigits(value) || value.size() > 20) return bad("takes digits");
    options->own_number = value;
  } else if (arg == "--own-extension") {
    uint8_t code = 0;
    if (value.empty() || !itelex::EncodeExtension(value, &code)) return bad("takes one or two digits");
    options->own_extension = value;
  } else if (arg == "--answerback-code") {
    if (value.size() > kMaxAnswerbackCode) return bad("takes at most 20 characters");
    for (char c : value) {
      uint8_t code = 0;
      ita2::Shift shift = ita2::Shift::kUnknown;
      if (c == '\r' || c == '\n' || c == '\a' || !ita2::FormOf(c, &code, &shift)) {
        return bad("takes characters a teleprinter prints");
      }
    }
    options->answerback_code = value;
  } else if (arg == "--pin-file") {
    options->pin_file = value;
  } else if (arg == "--register-interval") {
    uint64_t seconds = 0;
    if (value.size() > 5 || !common::ReadDecimal(value, 86400, &seconds) || seconds < 30) {
      return bad("takes seconds from 30 to 86400");
    }
    options->register_interval_s = static_cast<int>(seconds);
  } else if (arg == "--window") {
    uint64_t window = 0;
    if (value.size() > 3 || !common::ReadDecimal(value, 127, &window) || window < 2) {
      return bad("takes a number from 2 to 127");
    }
    options->window = static_cast<int>(window);
  }
  return OptionResult::kTaken;
}

bool CheckItelexOptions(const ItelexOptions& options, std::string* error) {
  if (options.enabled) {
    if (!options.port_file.empty() && !options.listen) {
      *error = "--port-file needs --listen";
      return false;
    }
    return true;
  }
  bool any = !options.phonebook_path.empty() || !options.directory_host.empty() || options.listen ||
             !options.port_file.empty() || !options.own_number.empty() || !options.own_extension.empty() ||
             !options.answerback_code.empty() || options.window != ItelexOptions{}.window ||
             !options.pin_file.empty() || options.register_interval_s != ItelexOptions{}.register_interval_s;
  if (any) {
    *error = "the i-Telex options need --line itelex";
    return false;
  }
  return true;
}

std::string ItelexHelp() {
  return R"(i-Telex line:
  --line itelex         the adapter's line is the i-Telex network: calls go
                        over TCP to real teleprinters, and stations may call
                        the gateway (default: --line sim, the number rules
                        answer every call)
  --phonebook FILE      stations by number, one a line: NUMBER HOST PORT
                        [EXTENSION] ("#" starts a comment line)
  --directory HOST[:PORT]
                        ask this directory server (port 11811 when not
                        given) for numbers the phonebook lacks
  --listen [HOST:]PORT  take calls on this TCP port (0: a free one)
  --port-file FILE      write the port listened on into FILE
  --own-number N        the gateway's telex number (its return number)
  --own-extension N     the extension callers dial (one or two digits);
                        calls for another one are refused
  --answerback-code C   the gateway's answerback is "N C" (at most 20
                        characters a teleprinter prints)
  --window N            ITA2 characters sent but not yet printed at the
                        remote, at most (2..127, default 32)
  --pin-file FILE       register the own number and the --listen port with
                        the --directory server (Client update) at start and
                        every --register-interval; FILE holds the entry's
                        PIN and must be readable by its owner only
  --register-interval S seconds between registrations (30..86400, default 600)
)";
}

// --- Connections -----------------------------------------------------------------

namespace {

// A connection and what waits to be written to it.
struct Link {
  pc::TcpConnection tcp;
  std::string out;
  bool broken = false;  // a read or write failed, or the other side closed

  // Writes what it can. False when the connection failed.
  bool Flush() {
    if (broken || out.empty() || !tcp.is_open() || tcp.connecting()) return !broken;
    size_t put = 0;
    if (tcp.Write(reinterpret_cast<const uint8_t*>(out.data()), out.size(), &put) != 0) {
      broken = true;
      out.clear();
      return false;
    }
    out.erase(0, put);
    return true;
  }
  // Takes what came. *closed once the other side closed (or the connection failed).
  std::string ReadAll(bool* closed) {
    std::string got;
    *closed = broken;
    if (broken || !tcp.is_open() || tcp.connecting()) return got;
    uint8_t buf[1024];
    for (;;) {
      size_t n = 0;
      bool end = false;
      int e = tcp.Read(buf, sizeof buf, &n, &end);
      if (e != 0 || end) {
        broken = true;
        *closed = true;
        return got;
      }
      if (n == 0) return got;
      got.append(reinterpret_cast<char*>(buf), n);
      if (got.size() >= 16384) return got;  // the rest on the next turn
    }
  }
  void AddWaitItem(std::vector<pc::WaitItem>* items) const {
    if (!tcp.is_open()) return;
    pc::WaitItem item;
    item.fd = tcp.fd();
    item.read = !tcp.connecting();
    item.write = tcp.connecting() || !out.empty();
    items->push_back(item);
  }
};

bool Writable(const std::vector<pc::WaitItem>& items, int fd) {
  for (const pc::WaitItem& item : items) {
    if (item.fd == fd && item.writable) return true;
  }
  return false;
}

std::string Where(const itelex::Station& station) {
  std::string where = station.host + ":" + std::to_string(station.port);
  if (!station.extension.empty()) where += " extension " + station.extension;
  return where;
}

}  // namespace

struct ItelexLine::Outgoing {
  std::string number;
  std::string answerback;
  bool started = false;    // the lookup or the call has begun
  bool abandoned = false;  // the host reset: finish quietly
  // The directory lookup.
  bool looking_up = false;
  bool text_lookup = false;  // the text query (the binary one went unanswered)
  Link lookup;
  std::string reply;
  int64_t lookup_ms = 0;
  // The call.
  itelex::Station station;
  std::unique_ptr<itelex::OutgoingCall> call;
  Link link;
  // What the host sent before the call began.
  std::string early_text;
  bool early_end = false;
};

struct ItelexLine::Incoming {
  int id = 0;
  bool heard = false;  // the caller has sent something: it takes a call's place
  int64_t since_ms = 0;
  std::string early;   // bytes read while it still counted as silent
  Link link;
  itelex::IncomingCall call;
  bool done = false;
  Incoming(const itelex::IncomingSettings& settings, int64_t now_ms) : call(settings, now_ms) {}
};

struct ItelexLine::Registration {
  Link link;
  std::string reply;
  bool active = false;
  int64_t started_ms = 0;
  int64_t next_ms = 0;
};

ItelexLine::ItelexLine(const ItelexOptions& options, AdapterModel* model, Log log)
    : options_(options), model_(model), log_(std::move(log)) {}

ItelexLine::~ItelexLine() = default;

pc::Status ItelexLine::Open() {
  if (!options_.phonebook_path.empty()) {
    std::string text;
    if (pc::Status s = pc::ReadFileWhole(pc::M().files, options_.phonebook_path, kMostFileBytes, &text); !s.ok()) {
      return pc::Status::Refused(
          "cannot read the phonebook " + options_.phonebook_path + ": " + pc::ErrorText(s.error_number()),
          s.error_number());
    }
    if (pc::Status parsed = itelex::ParsePhonebook(text, &phonebook_); !parsed.ok()) {
      return pc::Status::Refused("phonebook " + options_.phonebook_path + ", " + parsed.ToString());
    }
  }
  if (options_.listen) {
    if (int e = listener_.Listen(options_.listen_host, options_.listen_port)) {
      return pc::Status::Refused(
          "cannot listen on port " + std::to_string(options_.listen_port) + ": " + pc::ErrorText(e), e);
    }
    if (!options_.port_file.empty()) {
      if (pc::Status s = pc::WriteFileWhole(pc::M().files, options_.port_file, std::to_string(listener_.port()) + "\n");
          !s.ok()) {
        return pc::Status::Refused("cannot write " + options_.port_file + ": " + pc::ErrorText(s.error_number()),
                                   s.error_number());
      }
    }
  }
  if (!options_.pin_file.empty()) {
    uint32_t number = 0;
    if (options_.directory_host.empty() || !options_.listen || !itelex::DirectoryNumber(options_.own_number, &number)) {
      return pc::Status::Refused("--pin-file needs --directory, --listen and --own-number");
    }
    // The PIN guards the gateway's directory entry: it stays the service user's.
    pc::HostStat stat;
    if (pc::Status s = pc::M().files->Stat(options_.pin_file, &stat); !s.ok()) {
      return pc::Status::Refused(
          "cannot read the PIN file " + options_.pin_file + ": " + pc::ErrorText(s.error_number()), s.error_number());
    }
    if ((stat.mode_bits & 077) != 0) {
      return pc::Status::Refused("the PIN file " + options_.pin_file +
                                 " can be read by others; make it readable by its owner only (chmod 600)");
    }
    std::string text;
    if (pc::Status s = pc::ReadFileWhole(pc::M().files, options_.pin_file, kMostFileBytes, &text); !s.ok()) {
      return pc::Status::Refused(
          "cannot read the PIN file " + options_.pin_file + ": " + pc::ErrorText(s.error_number()), s.error_number());
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    uint64_t pin = 0;
    if (text.size() > 5 || !common::ReadDecimal(text, 65535, &pin) || pin < 1) {
      return pc::Status::Refused("the PIN file " + options_.pin_file + " does not hold a PIN (a number from 1 to 65535)");
    }
    pin_ = static_cast<uint16_t>(pin);
    registration_ = std::make_unique<Registration>();
  }
  return pc::Status::Ok();
}

int ItelexLine::port() const { return listener_.port(); }

int ItelexLine::IncomingCalls() const { return static_cast<int>(incoming_.size()); }

// --- LineSide ------------------------------------------------------------------------

void ItelexLine::PlaceCall(const std::string& number, const std::string& answerback, int64_t) {
  // A call still finishing quietly (abandoned) is dropped for the new one.
  outgoing_ = std::make_unique<Outgoing>();
  outgoing_->number = number;
  outgoing_->answerback = answerback;
}

void ItelexLine::Text(char ch, int64_t now_ms) {
  if (outgoing_ == nullptr || outgoing_->abandoned) return;
  if (outgoing_->call != nullptr) {
    outgoing_->call->Text(ch, now_ms);
  } else {
    outgoing_->early_text += ch;
  }
}

int ItelexLine::Room() const {
  if (outgoing_ == nullptr || outgoing_->abandoned) return 0;
  if (outgoing_->call != nullptr) return outgoing_->call->Room();
  return std::max(0, itelex::OutgoingSettings{}.local_chars - static_cast<int>(outgoing_->early_text.size()));
}

void ItelexLine::EndOfText(int64_t now_ms) {
  if (outgoing_ == nullptr || outgoing_->abandoned) return;
  if (outgoing_->call != nullptr) {
    outgoing_->call->EndOfText(now_ms);
  } else {
    outgoing_->early_end = true;
  }
}

void ItelexLine::Abandon(int64_t now_ms) {
  if (outgoing_ == nullptr) return;
  outgoing_->abandoned = true;
  if (outgoing_->call != nullptr) outgoing_->call->Abandon(now_ms);
  outgoing_->lookup.tcp.Close();
  log_("call to " + outgoing_->number + " given up by the host");
}

// --- The event loop ----------------------------------------------------------------------

void ItelexLine::AddWaitItems(std::vector<pc::WaitItem>* items) const {
  if (listener_.fd() >= 0) {
    pc::WaitItem item;
    item.fd = listener_.fd();
    items->push_back(item);
  }
  if (outgoing_ != nullptr) {
    outgoing_->lookup.AddWaitItem(items);
    outgoing_->link.AddWaitItem(items);
  }
  if (registration_ != nullptr) registration_->link.AddWaitItem(items);
  for (const auto& incoming : incoming_) incoming->link.AddWaitItem(items);
}

int64_t ItelexLine::NextEventMs() const {
  int64_t next = -1;
  auto consider = [&next](int64_t at_ms) {
    if (at_ms >= 0 && (next < 0 || at_ms < next)) next = at_ms;
  };
  if (outgoing_ != nullptr) {
    if (!outgoing_->started) consider(0);
    if (outgoing_->looking_up) consider(outgoing_->lookup_ms + options_.times.connect_ms);
    if (outgoing_->call != nullptr) consider(outgoing_->call->NextEventMs());
  }
  for (const auto& incoming : incoming_) {
    consider(incoming->call.NextEventMs());
    if (!incoming->heard) consider(incoming->since_ms + options_.times.connect_ms);
  }
  if (registration_ != nullptr) {
    consider(registration_->active ? registration_->started_ms + options_.times.connect_ms : registration_->next_ms);
  }
  return next;
}

void ItelexLine::Service(const std::vector<pc::WaitItem>& items, int64_t now_ms) {
  AcceptCalls(now_ms);
  if (registration_ != nullptr) ServiceRegistration(items, now_ms);
  if (outgoing_ != nullptr && !outgoing_->started && !outgoing_->abandoned) StartCall(now_ms);
  if (outgoing_ != nullptr && outgoing_->looking_up) ServiceLookup(items, now_ms);
  if (outgoing_ != nullptr && outgoing_->call != nullptr) ServiceCall(items, now_ms);
  if (outgoing_ != nullptr && outgoing_->abandoned && outgoing_->call == nullptr) outgoing_.reset();
  for (auto& incoming : incoming_) ServiceIncoming(incoming.get(), now_ms);
  std::erase_if(incoming_, [](const std::unique_ptr<Incoming>& incoming) { return incoming->done; });
}

void ItelexLine::CancelPlaced(char letter, const std::string& reason, int64_t now_ms) {
  log_("call to " + outgoing_->number + " cancelled (" + std::string(1, letter) + "): " + reason);
  bool abandoned = outgoing_->abandoned;
  outgoing_.reset();
  if (!abandoned) model_->LineCancelled(letter, now_ms);
}

void ItelexLine::StartCall(int64_t now_ms) {
  Outgoing& out = *outgoing_;
  out.started = true;
  if (const itelex::Station* station = itelex::FindStation(phonebook_, out.number)) {
    CallStation(*station, now_ms);
    return;
  }
  if (options_.directory_host.empty()) {
    CancelPlaced(itelex::kCancelNoPath, "the number is not in the phonebook", now_ms);
    return;
  }
  uint32_t number = 0;
  StartLookup(!itelex::DirectoryNumber(out.number, &number), now_ms);
}

void ItelexLine::StartLookup(bool text, int64_t now_ms) {
  Outgoing& out = *outgoing_;
  out.lookup.tcp.Close();
  out.lookup.broken = false;
  out.lookup.out.clear();
  out.reply.clear();
  out.text_lookup = text;
  if (int e = out.lookup.tcp.Connect(options_.directory_host, options_.directory_port)) {
    CancelPlaced(itelex::kCancelUnavailable, "the directory server cannot be reached: " + pc::ErrorText(e), now_ms);
    return;
  }
  out.looking_up = true;
  out.lookup_ms = now_ms;
  uint32_t number = 0;
  out.lookup.out = text || !itelex::DirectoryNumber(out.number, &number) ? itelex::DirectoryQuery(out.number) : itelex::PeerQuery(number);
}

void ItelexLine::ServiceLookup(const std::vector<pc::WaitItem>& items, int64_t now_ms) {
  Outgoing& out = *outgoing_;
  if (out.lookup.tcp.connecting() && Writable(items, out.lookup.tcp.fd())) {
    int e = out.lookup.tcp.FinishConnect();
    if (e != 0 && e != EINPROGRESS) {
      CancelPlaced(itelex::kCancelUnavailable, "the directory server cannot be reached: " + pc::ErrorText(e), now_ms);
      return;
    }
  }
  out.lookup.Flush();
  bool closed = false;
  out.reply += out.lookup.ReadAll(&closed);
  itelex::Station station;
  itelex::DirectoryAnswer answer = out.text_lookup ? itelex::ParseDirectoryReply(out.reply, closed, &station)
                                           : itelex::ParsePeerAnswer(out.reply, closed, &station);
  if (answer == itelex::DirectoryAnswer::kIncomplete && out.reply.size() > kMaxDirectoryReply) {
    answer = itelex::DirectoryAnswer::kMalformed;
  }
  bool late = answer == itelex::DirectoryAnswer::kIncomplete && now_ms - out.lookup_ms >= options_.times.connect_ms;
  if (!out.text_lookup && (answer == itelex::DirectoryAnswer::kMalformed || late)) {
    // An older server may know only the text query.
    log_("the directory server did not answer the binary query for " + out.number + "; asking in text");
    StartLookup(true, now_ms);
    return;
  }
  if (answer == itelex::DirectoryAnswer::kIncomplete) {
    if (late) CancelPlaced(itelex::kCancelUnavailable, "the directory server did not answer in time", now_ms);
    return;
  }
  out.looking_up = false;
  out.lookup.tcp.Close();
  switch (answer) {
    case itelex::DirectoryAnswer::kFound:
      CallStation(station, now_ms);
      return;
    case itelex::DirectoryAnswer::kNotFound:
      CancelPlaced(itelex::kCancelNoPath, "the directory server does not know the number", now_ms);
      return;
    case itelex::DirectoryAnswer::kNotBaudot:
      CancelPlaced(itelex::kCancelNoPath, "the number takes plain text only", now_ms);
      return;
    default:
      CancelPlaced(itelex::kCancelUnavailable, "the directory server's answer cannot be read", now_ms);
      return;
  }
}

void ItelexLine::CallStation(const itelex::Station& station, int64_t now_ms) {
  Outgoing& out = *outgoing_;
  uint8_t extension = 0;
  if (!itelex::EncodeExtension(station.extension, &extension)) {
    CancelPlaced(itelex::kCancelNoPath, "the extension " + station.extension + " cannot be dialled", now_ms);
    return;
  }
  itelex::OutgoingSettings settings;
  settings.window = options_.window;
  settings.own_answerback = OwnAnswerback(options_);
  settings.times = options_.times;
  out.station = station;
  out.call = std::make_unique<itelex::OutgoingCall>(settings, extension, out.answerback, now_ms);
  log_("calling " + out.number + " at " + Where(station));
  if (int e = out.link.tcp.Connect(station.host, station.port)) {
    log_("no connection to " + Where(station) + ": " + pc::ErrorText(e));
    out.call->Closed(now_ms);
  } else if (!out.link.tcp.connecting()) {
    out.call->Connected(now_ms);
  }
  for (char ch : out.early_text) out.call->Text(ch, now_ms);
  if (out.early_end) out.call->EndOfText(now_ms);
  out.early_text.clear();
}

void ItelexLine::ServiceCall(const std::vector<pc::WaitItem>& items, int64_t now_ms) {
  Outgoing& out = *outgoing_;
  itelex::OutgoingCall& call = *out.call;
  if (out.link.tcp.connecting() && Writable(items, out.link.tcp.fd())) {
    int e = out.link.tcp.FinishConnect();
    if (e == 0) {
      call.Connected(now_ms);
    } else if (e != EINPROGRESS) {
      log_("no connection to " + Where(out.station) + ": " + pc::ErrorText(e));
      out.link.tcp.Close();
      call.Closed(now_ms);
    }
  }
  bool closed = false;
  std::string got = out.link.ReadAll(&closed);
  if (!got.empty()) call.Received(got, now_ms);
  if (closed) call.Closed(now_ms);
  call.Tick(now_ms);
  call.TakeOutput(&out.link.out);
  if (!out.link.Flush()) call.Closed(now_ms);

  itelex::OutgoingCall::Event event;
  while (call.TakeEvent(&event)) {
    if (out.abandoned) continue;
    switch (event) {
      case itelex::OutgoingCall::Event::kAnswered:
        log_("call to " + out.number + " answered; answerback received: " +
             itelex::AnswerbackShown(out.answerback, call.answerback()));
        model_->LineAnswered(now_ms);
        break;
      case itelex::OutgoingCall::Event::kRoom:
        model_->LineRoom(now_ms);
        break;
      case itelex::OutgoingCall::Event::kDelivered:
        log_("telex to " + out.number + " printed at the station; answerback at the end: " +
             itelex::AnswerbackShown(out.answerback, call.final_answerback()));
        model_->LineDelivered(now_ms);
        break;
      case itelex::OutgoingCall::Event::kCancelled:
        log_("call to " + out.number + " cancelled (" + std::string(1, call.cancel_letter()) + "): " +
             call.reason());
        model_->LineCancelled(call.cancel_letter(), now_ms);
        break;
    }
  }
  if (call.Finished() && (out.link.out.empty() || out.link.broken || !out.link.tcp.is_open())) {
    outgoing_.reset();
  }
}

const char* ItelexLine::RefusalReason() const {
  if (outgoing_ != nullptr || model_->InCall()) return "the gateway is sending";
  int taken = 0;
  for (const auto& incoming : incoming_) taken += incoming->heard && incoming->call.accepted() ? 1 : 0;
  int calls = 0;
  for (const auto& incoming : incoming_) calls += incoming->heard && !incoming->call.Finished() ? 1 : 0;
  if (calls >= options_.max_calls) return "too many calls at once";
  if (model_->IncomingWaiting() + taken >= options_.max_waiting) return "the adapter's memory is full";
  // A call is taken only when the memory can hold its telex at the longest,
  // besides those of the calls already being taken: a taken telex is never lost.
  size_t longest = itelex::IncomingSettings{}.max_text_chars;
  size_t memory = static_cast<size_t>(std::max(model_->Settings().memory_bytes, 0));
  if (static_cast<size_t>(model_->MemoryUsed()) + static_cast<size_t>(taken + 1) * longest > memory) {
    return "the adapter's memory is full";
  }
  return nullptr;
}

void ItelexLine::AcceptCalls(int64_t now_ms) {
  if (listener_.fd() < 0) return;
  for (;;) {
    itelex::IncomingSettings settings;
    settings.own_extension = options_.own_extension;
    settings.own_answerback = OwnAnswerback(options_);
    settings.times = options_.times;
    auto incoming = std::make_unique<Incoming>(settings, now_ms);
    bool got = false;
    if (int e = listener_.Accept(&incoming->link.tcp, &got)) {
      log_("cannot take a call: " + pc::ErrorText(e));
      return;
    }
    if (!got) return;
    incoming->id = next_incoming_++;
    incoming->since_ms = now_ms;
    // Whether it is taken is decided at its first packet; until then it
    // waits among the silent ones, the oldest of which makes room.
    int silent = 0;
    for (const auto& other : incoming_) silent += other->heard || !other->early.empty() ? 0 : 1;
    if (silent >= kMaxSilent) {
      // The oldest that has still sent nothing goes; one whose first bytes
      // have arrived meanwhile keeps its place.
      for (auto& other : incoming_) {
        if (other->heard || other->done || !other->early.empty()) continue;
        bool closed = false;
        other->early = other->link.ReadAll(&closed);
        if (!other->early.empty()) continue;
        log_("call " + std::to_string(other->id) + " dropped: silent, and newer callers wait");
        other->link.tcp.Close();
        other->done = true;
        break;
      }
      std::erase_if(incoming_, [](const std::unique_ptr<Incoming>& other) { return other->done; });
    }
    incoming_.push_back(std::move(incoming));
  }
}

void ItelexLine::ServiceIncoming(Incoming* incoming, int64_t now_ms) {
  itelex::IncomingCall& call = incoming->call;
  bool closed = false;
  std::string got = incoming->early + incoming->link.ReadAll(&closed);
  incoming->early.clear();
  if (!incoming->heard && got.empty() && !closed) {
    if (now_ms - incoming->since_ms < options_.times.connect_ms) return;
    log_("call " + std::to_string(incoming->id) + " dropped: nothing came");
    incoming->link.tcp.Close();
    incoming->done = true;
    return;
  }
  if (!incoming->heard) {
    const char* reason = RefusalReason();
    incoming->heard = true;
    if (reason != nullptr) {
      log_("call " + std::to_string(incoming->id) + " refused as occupied: " + reason);
      call.Refuse("occ", now_ms);
    } else {
      log_("call " + std::to_string(incoming->id) + " taken");
    }
  }
  if (!got.empty()) call.Received(got, now_ms);
  if (closed) call.Closed(now_ms);
  call.Tick(now_ms);
  call.TakeOutput(&incoming->link.out);
  if (!incoming->link.Flush()) call.Closed(now_ms);
  if (!call.Finished() || (!incoming->link.out.empty() && !incoming->link.broken)) return;
  incoming->link.tcp.Close();
  incoming->done = true;
  std::string who = "call " + std::to_string(incoming->id);
  if (!call.HasTelex()) {
    log_(who + " ended without a telex: " + call.reason());
    return;
  }
  if (model_->QueueIncoming(call.text(), now_ms) == 0) {
    log_(who + ": the telex of " + std::to_string(call.text().size()) +
         " characters found no room in the adapter's memory and is lost");
    return;
  }
  log_(who + " ended (" + call.reason() + "): a telex of " + std::to_string(call.text().size()) +
       " characters queued" + (call.cut() ? ", cut at its size limit" : ""));
}


void ItelexLine::ServiceRegistration(const std::vector<pc::WaitItem>& items, int64_t now_ms) {
  Registration& r = *registration_;
  const std::string server = options_.directory_host + ":" + std::to_string(options_.directory_port);
  auto finish = [&](const std::string& what) {
    if (!what.empty()) log_(what);
    r.link.tcp.Close();
    r.active = false;
    r.next_ms = now_ms + static_cast<int64_t>(options_.register_interval_s) * 1000;
  };
  if (!r.active) {
    if (now_ms < r.next_ms) return;
    r.link.tcp.Close();
    r.link.broken = false;
    r.link.out.clear();
    r.reply.clear();
    if (int e = r.link.tcp.Connect(options_.directory_host, options_.directory_port)) {
      finish("cannot reach the directory server " + server + " to register: " + pc::ErrorText(e));
      return;
    }
    uint32_t number = 0;
    itelex::DirectoryNumber(options_.own_number, &number);
    r.link.out = itelex::ClientUpdate(number, pin_, static_cast<uint16_t>(port()));
    r.active = true;
    r.started_ms = now_ms;
  }
  if (r.link.tcp.connecting() && Writable(items, r.link.tcp.fd())) {
    int e = r.link.tcp.FinishConnect();
    if (e != 0 && e != EINPROGRESS) {
      finish("cannot reach the directory server " + server + " to register: " + pc::ErrorText(e));
      return;
    }
  }
  r.link.Flush();
  bool closed = false;
  r.reply += r.link.ReadAll(&closed);
  std::string address;
  switch (itelex::ParseAddressConfirm(r.reply, closed, &address)) {
    case itelex::ConfirmAnswer::kConfirmed:
      finish("registered " + options_.own_number + " at port " + std::to_string(port()) + " with the directory server " +
             server + ": address " + address + " confirmed");
      return;
    case itelex::ConfirmAnswer::kRefused:
      finish("the directory server " + server + " did not confirm the address of " + options_.own_number +
             " (is the PIN the entry's?)");
      return;
    case itelex::ConfirmAnswer::kIncomplete:
      if (now_ms - r.started_ms >= options_.times.connect_ms) {
        finish("the directory server " + server + " did not answer the registration in time");
      }
      return;
  }
}

}  // namespace adapter
