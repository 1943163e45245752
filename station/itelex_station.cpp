/*
 * Plays an i-Telex station at the far end of a line: it takes calls, imitates a slow printer, can
 * place a call of its own, and runs as the program itelexstation. Serve is one turn of the work;
 * it waits briefly, accepts connections, then moves every peer and the own call on by the clock,
 * so nothing happens between turns. Packets go from the socket through a PacketReader to
 * TakePacket or ServeCall, and answers collect in the peer's `out` until Exchange writes them. The
 * codes a caller sends wait in a queue that empties at printing pace, and the acknowledgements
 * that pace the caller are computed from that queue.
 */
#include "station/itelex_station.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/decimal.h"
#include "pc/host/console.h"
#include "pc/host/error.h"
#include "pc/host/event_wait.h"
#include "pc/host/host_files.h"
#include "pc/machine.h"

namespace station {

namespace {

// The teleprinter code as the wire carries it, indexed by the byte: the
// first element in the highest of the five bits. 0 is no character in that
// case, '\x05' WRU, '\a' the bell. This station's own table, kept apart from
// the line's coder so that the two check each other.
constexpr char kWireLetters[33] = "\0" "T\rO HNM\nLRGIPCVEZDBSYFXAWJ" "\0" "UQK" "\0";
// The literals are split after "\0" because a digit right behind it would join the octal escape:
// "\071(" would begin with the character '9' instead of a gap and a '7'. The position is the code,
// so a lost or added character shifts all that follow.
constexpr char kWireFigures[33] = "\0" "5\r9 " "\0" ",.\n)4" "\0" "80:=3+\x05?'6" "\0" "/-2\a" "\0" "71(" "\0";
static_assert(sizeof kWireLetters == 33 && sizeof kWireFigures == 33);
constexpr char kWireLtrs = 0x1F;
constexpr char kWireFigs = 0x1B;
constexpr char kWireSpace = 0x04;
constexpr char kWireWru = 0x12;

// Also keeps a block's length well within the single byte that RawBaudot has for it.
constexpr int kBlockCodes = 40;        // most codes the station sends at once
constexpr int kBlockPauseStepMs = 150;  // its pause after a block: (n - 6) x this
constexpr int kCallerPauseMs = 300;     // it sends only when the caller paused this long
constexpr int kAckBreakMs = 1000;       // an Acknowledge after a break in sending this long
constexpr int kAckWaiting = 16;         // an Acknowledge when this many codes wait
// Its own call: typing pace, and the pause that ends an answer.
constexpr int kTypeCodes = 5;
// Five codes every 200 ms is 40 ms a code, faster than a printer that takes 150 ms for each. In a
// longer text it is therefore the window below that holds the typing back.
constexpr int kTypeMs = 200;
constexpr int kAnswerQuietMs = 2000;
// Most codes of the own call that may be sent and not yet acknowledged.
constexpr int kCallWindow = 32;

// A failed open or write is dropped without a message; the call's text still reaches printed_ and
// on_printed in EndPeer.
void AppendHostFile(pc::HostFiles* files, const std::string& path, const std::string& bytes) {
  pc::HostFile file(files);
  if (!file.Open(path, pc::OpenFlag::kWrite | pc::OpenFlag::kCreate | pc::OpenFlag::kAppend).ok()) return;
  size_t put = 0;
  files->Write(file.handle(), bytes.data(), bytes.size(), &put).IgnoreError();
}

// Element 1 in the lowest bit instead of the highest, and back.
char Reversed(char code) {
  // Code 0x01 (T) becomes 0x10 and 0x10 becomes 0x01, so one function serves both directions. Both
  // shifts and the blank read the same either way. Bits above the fifth are lost.
  uint8_t in = static_cast<uint8_t>(code);
  uint8_t out = 0;
  for (int bit = 0; bit < 5; ++bit) {
    if (in & (1u << bit)) out = static_cast<uint8_t>(out | (1u << (4 - bit)));
  }
  return static_cast<char>(out);
}

// Text to wire codes with this station's table, keeping the printer's case.
struct Coder {
  // The case the receiving printer is in after the codes so far. kUnknown equals neither case, so
  // the next printing character is preceded by its shift.
  enum class Case { kUnknown, kLetters, kFigures } shift = Case::kUnknown;
  bool after_blank = false;
  // Appends the codes of `ch` (a character the table lacks goes as "?").
  // With `repeat_figures`, FIGS is sent again after a blank, as stations do.
  void Put(char ch, bool repeat_figures, std::string* codes) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    // Blank, carriage return and line feed have the same code in both cases, so they need no shift
    // and leave `shift` as it is. The codes 2, 4 and 8 are their places in the tables.
    if (ch == ' ' || ch == '\r' || ch == '\n') {
      codes->push_back(ch == ' ' ? kWireSpace : ch == '\r' ? '\x02' : '\x08');
      after_blank = ch == ' ';
      return;
    }
    // The second pass looks for '?' in place of a character the first did not find. '?' is in the
    // figures table, so the second pass comes to an end with a code.
    for (int pass = 0; pass < 2; ++pass) {
      for (int code = 1; code < 32; ++code) {
        // The shift codes are no characters, and a NUL would otherwise match the gaps in the
        // tables. NUL and '\x05' therefore go out as '?'; a real "who are you" is sent through
        // PutWru.
        if (code == kWireLtrs || code == kWireFigs || ch == '\0' || ch == '\x05') continue;
        bool letter = kWireLetters[code] == ch;
        bool figure = kWireFigures[code] == ch;
        if (!letter && !figure) continue;
        Case need = letter ? Case::kLetters : Case::kFigures;
        // With `repeat_figures`, "12 3" from letters case becomes FIGS 1 2 blank FIGS 3; without
        // it the second FIGS is left out.
        if (need != shift || (need == Case::kFigures && repeat_figures && after_blank)) {
          codes->push_back(need == Case::kLetters ? kWireLtrs : kWireFigs);
          shift = need;
        }
        codes->push_back(static_cast<char>(code));
        after_blank = false;
        return;
      }
      ch = '?';
    }
  }
  // The code means "who are you" in figures case only; in letters case the same code 0x12 is D.
  // The coder stays in figures afterwards, so a following letter gets its LTRS.
  void PutWru(std::string* codes) {
    if (shift != Case::kFigures) codes->push_back(kWireFigs);
    shift = Case::kFigures;
    codes->push_back(kWireWru);
  }
};

// Wire codes to text with this station's table.
struct Reader {
  // Starts in letters case and lasts across packets: a FIGS at the end of one packet still governs
  // the first code of the next.
  bool figures = false;
  // The character of `code` (0 for a shift or none); *wru for "who are you".
  char Take(char code, bool* wru) {
    *wru = false;
    // Five bits keep the index within the 32 codes, whatever the byte from the wire holds.
    code = static_cast<char>(code & 0x1F);
    if (code == kWireLtrs || code == kWireFigs) {
      figures = code == kWireFigs;
      return 0;
    }
    char ch = figures ? kWireFigures[static_cast<int>(code)] : kWireLetters[static_cast<int>(code)];
    if (ch == '\x05') {
      *wru = true;
      return 0;
    }
    if (ch == '\a') return 0;
    // A gap in the figures table, such as code 5, prints as '?', while code 0 prints nothing. The
    // caller of Take must not take a 0 for an error: shifts, the bell and "who are you" give it
    // too.
    if (ch == '\0' && code != 0) return '?';
    return ch;
  }
};

// Whether the table has a printing form of `ch` (a blank included).
bool InTable(char ch) {
  // Checks what Coder::Put would otherwise replace by '?' without notice. Carriage return, line
  // feed, the bell and WRU have codes but no printed form, so they are refused.
  if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (ch == ' ') return true;
  if (ch == '\0' || ch == '\x05' || ch == '\a' || ch == '\r' || ch == '\n') return false;
  for (int code = 1; code < 32; ++code) {
    if (kWireLetters[code] == ch || kWireFigures[code] == ch) return true;
  }
  return false;
}

// The packet is a type byte, a length byte and the codes. The length has one byte, so `codes` must
// not exceed 255; the callers here stay far below that.
std::string RawBaudot(const std::string& codes) {
  return std::string(1, static_cast<char>(itelex::PacketType::kBaudotData)) + static_cast<char>(codes.size()) + codes;
}

}  // namespace

// One connection, either a caller's in peers_ or the station's own in call_. Both use the first
// fields; the printer's fields serve callers, the fields from `step` on serve the own call. `rx`
// and `received` are used by both.
struct ItelexStation::Peer {
  pc::TcpConnection tcp;
  std::string out;
  itelex::PacketReader reader;
  // Set once no further packets are taken from this peer. The connection may stay open a little
  // longer, until `out` has been written.
  bool ended = false;
  // When something was last put into `out`; after a second without that an Acknowledge is due.
  int64_t last_tx_ms = 0;

  // Called: the printer and what waits in it.
  bool accepted = false;   // Direct Dial taken
  bool running = false;    // the printer runs for this call
  // The printer start is counted from the moment the call was accepted, not from the connection.
  int64_t start_at_ms = -1;
  bool acked = false;      // the first Acknowledge went out
  uint8_t last_ack = 0;
  std::string banner;      // wire codes, sent once the printer runs
  struct Waiting {
    char ch = 0;           // what it prints (0: nothing)
    bool wru = false;
    bool local = false;    // the station's own (its banner)
  };
  std::deque<Waiting> printer;
  // Kept apart from print_reader because the banner shifts to figures: with one reader for both,
  // the banner would change how the caller's first codes are read.
  Reader rx;               // reads the caller's codes as they come
  Reader print_reader;     // reads the station's own banner
  // Grows by every code of a Baudot Data packet, shifts included. The banner's codes are not in it
  // though they wait in `printer`, which Acknowledge makes use of.
  uint8_t received = 0;    // the caller's codes, modulo 256
  int64_t next_print_ms = 0;
  int64_t last_data_ms = -1;  // the caller's last Baudot Data
  std::string to_send;        // wire codes waiting to go out
  int64_t next_send_ms = 0;
  std::string paper;          // what this call printed

  // The station's own call.
  enum class Step { kConnecting, kWaitStart, kStarted, kAnswerback, kTexting, kFinalWait, kFinalAnswerback, kEnding, kDone };
  // The own call runs through these in order from kWaitStart on. A reject, an End from the other
  // side or a lost connection leads straight to kDone from any of them.
  Step step = Step::kConnecting;
  int64_t step_ms = 0;
  Coder coder;
  std::string text;        // still to type
  // Both counters run modulo 256, as the acknowledgement has one byte. Only their difference has a
  // meaning, taken modulo 256 as well.
  uint8_t sent = 0;
  uint8_t their_ack = 0;
  int64_t answer_ms = -1;  // the last character of the answer asked for
};

ItelexStation::ItelexStation(StationOptions options, pc::Clock* clock, pc::HostFiles* files)
    : options_(std::move(options)), clock_(clock), files_(files) {}

// Defined here and not in the class, since destroying the peers needs the complete Peer, which
// only this file has.
ItelexStation::~ItelexStation() = default;

int ItelexStation::Listen(const std::string& host, int port) { return listener_.Listen(host, port); }

// Only queues the bytes; they leave with the next Exchange. The time is noted at once, so a queued
// packet already puts off the next Acknowledge.
void ItelexStation::Send(Peer* peer, const std::string& bytes, int64_t now_ms) {
  peer->out += bytes;
  peer->last_tx_ms = now_ms;
}

// A peer that was refused has `ended` set and does not count, although its connection is open
// until the reject has gone out.
bool ItelexStation::CallUp() const {
  if (call_ != nullptr && call_->step != Peer::Step::kDone) return true;
  for (const auto& peer : peers_) {
    if (!peer->ended && peer->tcp.is_open()) return true;
  }
  return false;
}

std::string ItelexStation::Banner() {
  pc::LocalTime t = clock_->Local(clock_->Now());
  char text[40];
  std::snprintf(text, sizeof text, "\r\n%02d.%02d.%04d  %02d:%02d\r\n", t.day, t.month, t.year, t.hour, t.minute);
  // The three LTRS put the caller's printer into letters case, so the coder may start from there
  // without sending a shift again. A banner has 25 codes: 3 LTRS, 21 characters and one FIGS
  // before the date, which fits into one block.
  std::string codes(3, kWireLtrs);
  Coder coder;
  coder.shift = Coder::Case::kLetters;
  for (const char* p = text; *p != '\0'; ++p) coder.Put(*p, false, &codes);
  return codes;
}

// Returns 0 or an error number; a result of 0 means only that the connection was begun. The
// results of the call before are cleared first, and the extension is encoded before connecting, so
// a bad one opens no connection.
int ItelexStation::Call(int port, const std::string& extension, const std::string& text) {
  call_ = std::make_unique<Peer>();
  call_->text = text;
  call_finished_ = false;
  call_refused_.clear();
  call_answerback_.clear();
  call_final_answerback_.clear();
  int64_t now_ms = NowMs();
  uint8_t code = 0;
  if (!itelex::EncodeExtension(extension, &code)) return EINVAL;
  if (int e = call_->tcp.Connect("127.0.0.1", port)) return e;
  // Queued while the connection may still be coming up. ServeCall writes nothing before
  // FinishConnect has succeeded, so both packets are the first bytes on the line.
  Send(call_.get(), itelex::VersionPacket(itelex::kProtocolVersion, "station") + itelex::DirectDialPacket(code), now_ms);
  // The step can be kWaitStart at once because ServeCall asks the socket itself whether it is
  // still connecting.
  call_->step = Peer::Step::kWaitStart;
  call_->step_ms = now_ms;
  return 0;
}

// `done` is asked before each turn, so a condition that already holds costs no wait. Turns of at
// most 20 ms keep the answer prompt when the condition depends on the clock. The result is a last
// look, also when time ran out.
bool ItelexStation::ServeUntil(const std::function<bool()>& done, int limit_ms) {
  int64_t end_ms = NowMs() + limit_ms;
  while (!done()) {
    int64_t left = end_ms - NowMs();
    if (left <= 0) break;
    Serve(static_cast<int>(std::min<int64_t>(left, 20)));
  }
  return done();
}

void ItelexStation::Serve(int wait_ms) {
  // While a call is up there is always something due soon (printing,
  // sending, acknowledging): wake often.
  if (CallUp()) wait_ms = std::min(wait_ms, 10);
  std::vector<pc::WaitItem> items;
  auto add = [&items](const Peer& peer) {
    if (!peer.tcp.is_open()) return;
    pc::WaitItem item;
    item.fd = peer.tcp.fd();
    item.read = !peer.tcp.connecting();
    // Writability is asked for only with something to write. An idle connection is nearly always
    // writable and would end every wait at once, leaving a busy loop.
    item.write = peer.tcp.connecting() || !peer.out.empty();
    items.push_back(item);
  };
  if (listener_.fd() >= 0) items.push_back(pc::WaitItem{listener_.fd(), true, false, false, false});
  for (const auto& peer : peers_) add(*peer);
  if (call_ != nullptr) add(*call_);
  pc::WaitResult waited = pc::WaitResult::kTimeout;
  // A failed wait is a short turn: the descriptors are looked at all the same.
  pc::WaitForAny(&items, wait_ms, &waited).IgnoreError();
  // Taken after the wait and used for the whole turn, so that all peers are judged by the same
  // moment.
  int64_t now_ms = NowMs();
  // Takes every connection that is waiting, not just one. The new peer joins peers_ at the end of
  // the pass, so CallUp sees the other calls and not this one; added earlier, it would find itself
  // and be refused as occupied.
  for (;;) {
    auto peer = std::make_unique<Peer>();
    bool got = false;
    if (listener_.fd() < 0 || listener_.Accept(&peer->tcp, &got) != 0 || !got) break;
    peer->last_tx_ms = now_ms;
    // A fixed refusal goes before the busy test, so such callers do not count in occupied_.
    if (!options_.refuse.empty()) {
      Send(peer.get(), itelex::RejectPacket(options_.refuse), now_ms);
      peer->ended = true;
    } else if (!options_.silent && CallUp()) {
      // One call at a time: the printer is busy.
      Send(peer.get(), itelex::RejectPacket("occ"), now_ms);
      peer->ended = true;
      ++occupied_;
    }
    peers_.push_back(std::move(peer));
  }
  for (auto& peer : peers_) ServePeer(peer.get(), now_ms);
  // Closed peers go only after the loop over peers_ has finished, as ServePeer works on pointers
  // into that list.
  std::erase_if(peers_, [](const std::unique_ptr<Peer>& peer) { return !peer->tcp.is_open(); });
  if (call_ != nullptr) ServeCall(now_ms);
}

// Reads and writes; false once the connection is gone.
static bool Exchange(pc::TcpConnection* tcp, std::string* out, itelex::PacketReader* reader) {
  // Writing comes first, so that an answer queued in the last turn still leaves when the other
  // side has closed its sending half in the meantime.
  if (!out->empty()) {
    size_t put = 0;
    if (tcp->Write(reinterpret_cast<const uint8_t*>(out->data()), out->size(), &put) != 0) return false;
    // The socket may take only a part; the rest stays in front for the next turn.
    out->erase(0, put);
  }
  uint8_t buf[512];
  for (;;) {
    size_t got = 0;
    bool closed = false;
    if (tcp->Read(buf, sizeof buf, &got, &closed) != 0 || closed) return false;
    // Nothing more for now. What was read before an error or a close is in the reader already, so
    // the callers go through its packets before they act on a false answer.
    if (got == 0) return true;
    reader->Feed(buf, got);
  }
}

// Closes the books on a call once, however often it is reached. A peer that was never accepted
// prints nothing and does not count as a call.
void ItelexStation::EndPeer(Peer* peer, int64_t now_ms) {
  if (peer->ended) return;
  peer->ended = true;
  if (!peer->accepted) return;
  // What waits in the printer still prints.
  for (const Peer::Waiting& w : peer->printer) {
    if (w.ch != 0) peer->paper += w.ch;
    if (w.wru) peer->paper += "\r\n" + options_.answerback;
  }
  peer->printer.clear();
  // The printer runs on for run_on_ms. A caller accepted within that time gets its first
  // Acknowledge at once instead of after the start.
  printer_until_ms_ = now_ms + options_.run_on_ms;
  ++calls_ended_;
  printed_ += peer->paper;
  if (!options_.print_file.empty()) AppendHostFile(files_, options_.print_file, peer->paper);
  if (options_.on_printed) options_.on_printed(peer->paper);
}

// Answers how many codes were printed: those received less those still waiting. Before the caller
// has sent anything, a waiting banner of 25 codes gives 0 - 25, that is 231 modulo 256. To the
// caller this looks like 25 codes outstanding, so the banner takes up part of its window.
void ItelexStation::Acknowledge(Peer* peer, int64_t now_ms) {
  uint8_t printed = static_cast<uint8_t>(peer->received - peer->printer.size());
  Send(peer, itelex::AcknowledgePacket(printed), now_ms);
  peer->acked = true;
  peer->last_ack = printed;
}

void ItelexStation::StartPrinter(Peer* peer, int64_t now_ms) {
  // Must be set before SendData, which sends nothing while the printer stands still.
  peer->running = true;
  peer->next_print_ms = now_ms + options_.print_ms;
  // The banner goes in front, because an answerback may be waiting already if the caller asked
  // "who are you" during the start.
  peer->to_send = peer->banner + peer->to_send;
  SendData(peer, now_ms);
  if (!peer->acked) Acknowledge(peer, now_ms);
}

// Prints what is due by the clock. At 150 ms a character, with the next one due at 1000 and the
// turn at 1320, three entries are taken (1000, 1150, 1300) and the next is due at 1450, so late
// turns do not slow the printer down.
void ItelexStation::Print(Peer* peer, int64_t now_ms) {
  bool printed = false;
  while (!peer->printer.empty() && (options_.print_ms == 0 || now_ms >= peer->next_print_ms)) {
    Peer::Waiting w = peer->printer.front();
    peer->printer.pop_front();
    if (w.ch != 0) peer->paper += w.ch;
    // The answerback unit prints here what it sends.
    if (w.wru) peer->paper += "\r\n" + options_.answerback;
    peer->next_print_ms += options_.print_ms;
    printed = true;
  }
  // An empty printer saves up no time: without this, text that comes after a long pause would
  // print in one burst.
  if (peer->printer.empty()) peer->next_print_ms = std::max(peer->next_print_ms, now_ms);
  // Everything printed: say so.
  if (printed && peer->printer.empty()) Acknowledge(peer, now_ms);
}

void ItelexStation::SendData(Peer* peer, int64_t now_ms) {
  if (peer->to_send.empty() || !peer->running || now_ms < peer->next_send_ms) return;
  // The line is used by one side at a time, so the station waits until the caller has been quiet
  // for 300 ms. An answerback therefore follows the question only after that pause.
  if (peer->last_data_ms >= 0 && now_ms - peer->last_data_ms < kCallerPauseMs) return;
  size_t n = std::min<size_t>(peer->to_send.size(), kBlockCodes);
  std::string block = peer->to_send.substr(0, n);
  peer->to_send.erase(0, n);
  // Reversed at the last moment and on a copy; to_send and the banner stay in the normal order of
  // bits.
  if (options_.reversed_bits) {
    for (char& c : block) c = Reversed(c);
  }
  Send(peer, RawBaudot(block), now_ms);
  // A full block of 40 codes is followed by a pause of 34 x 150 = 5100 ms, a little less than the
  // 6000 ms a printer at 150 ms needs for it. Blocks of up to 7 codes cause no pause.
  if (n > 7) peer->next_send_ms = now_ms + static_cast<int64_t>(n - 6) * kBlockPauseStepMs;
}

// Handles one packet of a caller. Either Direct Dial or Baudot Data opens the call, so a caller
// that sends text at once is accepted without a check of the extension. EndPeer or a refusal sets
// `ended`, which stops the loop in ServePeer.
void ItelexStation::TakePacket(Peer* peer, const itelex::Packet& packet, int64_t now_ms) {
  switch (static_cast<itelex::PacketType>(packet.type)) {
    case itelex::PacketType::kVersion:
      Send(peer, itelex::VersionPacket(itelex::kProtocolVersion, "station"), now_ms);
      break;
    case itelex::PacketType::kDirectDial:
    case itelex::PacketType::kBaudotData:
      if (!peer->accepted) {
        std::string dialled;
        // With the own extension "12", a call for "13" is refused, while a call that names none is
        // accepted. A code that does not decode is refused even when the station has no extension.
        if (packet.type == static_cast<uint8_t>(itelex::PacketType::kDirectDial) &&
            (!itelex::DecodeExtension(static_cast<uint8_t>(packet.data[0]), &dialled) ||
             (!options_.extension.empty() && !dialled.empty() && dialled != options_.extension))) {
          Send(peer, itelex::RejectPacket("na"), now_ms);
          peer->ended = true;
          return;
        }
        peer->accepted = true;
        peer->start_at_ms = now_ms + options_.start_ms;
        if (options_.banner) {
          peer->banner = Banner();
          for (char code : peer->banner) {
            bool wru = false;
            // The banner prints on the station's own paper too. It enters the queue now, ahead of
            // the caller's text, but is sent only when the printer starts.
            peer->printer.push_back({peer->print_reader.Take(code, &wru), false, true});
          }
        }
        // A printer that runs already says so at once.
        if (printer_until_ms_ >= now_ms) Acknowledge(peer, now_ms);
        if (options_.start_ms == 0) StartPrinter(peer, now_ms);
      }
      if (packet.type == static_cast<uint8_t>(itelex::PacketType::kBaudotData)) {
        peer->last_data_ms = now_ms;
        for (char raw : packet.data) {
          char code = options_.reversed_bits ? Reversed(raw) : raw;
          bool wru = false;
          char ch = peer->rx.Take(code, &wru);
          // Every code gets an entry, also a shift that prints nothing. The queue's length is
          // subtracted from `received`, so a skipped entry would make the acknowledged number too
          // high.
          peer->printer.push_back({ch, wru, false});
          if (wru) {
            // The answerback goes after what the station still has to send.
            std::string codes(1, kWireLtrs);
            Coder coder;
            coder.shift = Coder::Case::kLetters;
            for (char c : "\r\n" + options_.answerback) coder.Put(c, false, &codes);
            peer->to_send += codes;
          }
        }
        // Raised after the entries were queued and before any Acknowledge below, so that both
        // numbers cover the same codes.
        peer->received = static_cast<uint8_t>(peer->received + packet.data.size());
        int theirs = 0;
        for (const Peer::Waiting& w : peer->printer) theirs += w.local ? 0 : 1;
        // Counts only; the codes beyond the buffer are kept and printed. The banner is left out,
        // since the caller did not send it. One packet adds at most one.
        if (theirs > options_.buffer_chars) ++overflows_;
        if (peer->running && static_cast<int>(peer->printer.size()) >= kAckWaiting) Acknowledge(peer, now_ms);
      }
      break;
    case itelex::PacketType::kEnd:
      // End is answered with End. The packet is only queued here; ServePeer writes it in the same
      // turn and closes the connection once it is out.
      Send(peer, itelex::EndPacket(), now_ms);
      EndPeer(peer, now_ms);
      break;
    case itelex::PacketType::kReject:
      EndPeer(peer, now_ms);
      break;
    default:
      break;
  }
}

void ItelexStation::ServePeer(Peer* peer, int64_t now_ms) {
  bool alive = Exchange(&peer->tcp, &peer->out, &peer->reader);
  // A silent station still reads, which is how it notices the close, but takes no packet and
  // answers none.
  if (options_.silent) {
    if (!alive) peer->tcp.Close();
    return;
  }
  // What came before the connection closed still counts.
  itelex::Packet packet;
  while (!peer->ended) {
    itelex::PacketReader::Result result = peer->reader.Next(&packet);
    if (result == itelex::PacketReader::Result::kNeedMore) break;
    // Bytes that form no valid packet end the connection, as there is no telling where the next
    // packet would begin.
    if (result != itelex::PacketReader::Result::kPacket) {
      alive = false;
      break;
    }
    TakePacket(peer, packet, now_ms);
  }
  // The printer starts first, then prints, then sends, so a call whose start falls into this turn
  // is served in full at once. The Acknowledge after a second of silence comes last and is left
  // out when a step before it has sent something.
  if (!peer->ended && peer->accepted) {
    if (!peer->running && now_ms >= peer->start_at_ms) StartPrinter(peer, now_ms);
    if (peer->running) {
      Print(peer, now_ms);
      SendData(peer, now_ms);
    }
    if ((peer->running || peer->acked) && now_ms - peer->last_tx_ms >= kAckBreakMs) Acknowledge(peer, now_ms);
  }
  if (!alive) {
    EndPeer(peer, now_ms);
    peer->tcp.Close();
    return;
  }
  // Tries to write the End or Reject right away. If the socket does not take it all, the peer
  // stays in the list and the next turn goes on.
  if (peer->ended) {
    Exchange(&peer->tcp, &peer->out, &peer->reader);
    if (peer->out.empty()) peer->tcp.Close();
  }
}

// Moves the own call on by one turn: first the connection, then every packet that came, then at
// most one step of the sequence. Called only with a call_ present.
void ItelexStation::ServeCall(int64_t now_ms) {
  Peer* call = call_.get();
  using Step = Peer::Step;
  if (call->step == Step::kDone) return;
  auto finish = [&] {
    call->step = Step::kDone;
    call_finished_ = true;
    call->tcp.Close();
  };
  // Noting the time with each change of step is what the waits below are measured from.
  auto go = [&](Step step) {
    call->step = step;
    call->step_ms = now_ms;
  };
  if (call->tcp.connecting()) {
    int e = call->tcp.FinishConnect();
    if (e == EINPROGRESS) return;
    if (e != 0) {
      call_refused_ = "no connection";
      finish();
      return;
    }
  }
  bool alive = Exchange(&call->tcp, &call->out, &call->reader);
  itelex::Packet packet;
  for (;;) {
    itelex::PacketReader::Result result = call->reader.Next(&packet);
    if (result == itelex::PacketReader::Result::kNeedMore) break;
    if (result != itelex::PacketReader::Result::kPacket) {
      alive = false;
      break;
    }
    itelex::PacketType type = static_cast<itelex::PacketType>(packet.type);
    if (type == itelex::PacketType::kReject) {
      // An empty reason becomes "?", so that a refusal can be told from a call that was not
      // refused.
      call_refused_ = packet.data.empty() ? "?" : packet.data;
      alive = false;
      break;
    }
    if (type == itelex::PacketType::kEnd) {
      // An End that answers ours needs no reply. Otherwise the reply is written here at once,
      // because `finish` closes the connection later in this turn.
      if (call->step != Step::kEnding) Send(call, itelex::EndPacket(), now_ms);
      Exchange(&call->tcp, &call->out, &call->reader);
      alive = false;
      break;
    }
    if (type == itelex::PacketType::kAcknowledge) call->their_ack = static_cast<uint8_t>(packet.data[0]);
    // The first Acknowledge or the first text shows that the called printer is at work; a Version
    // packet alone does not.
    if (call->step == Step::kWaitStart && (type == itelex::PacketType::kAcknowledge || type == itelex::PacketType::kBaudotData)) {
      go(Step::kStarted);
    }
    if (type == itelex::PacketType::kBaudotData) {
      std::string* answer = call->step == Step::kFinalAnswerback ? &call_final_answerback_ : &call_answerback_;
      for (char raw : packet.data) {
        char code = options_.reversed_bits ? Reversed(raw) : raw;
        bool wru = false;
        char ch = call->rx.Take(code, &wru);
        // Every code goes through the reader to keep its case right, but text is kept only during
        // the two answer steps. A banner that arrives earlier is thus not mistaken for the
        // answerback.
        if (ch != 0 && (call->step == Step::kAnswerback || call->step == Step::kFinalAnswerback)) *answer += ch;
      }
      call->answer_ms = now_ms;
      // The other side's shifts leave the case open, so the next character typed is sent with its
      // own shift again.
      call->coder.shift = Coder::Case::kUnknown;
      call->received = static_cast<uint8_t>(call->received + packet.data.size());
      Send(call, itelex::AcknowledgePacket(call->received), now_ms);
    }
  }
  if (!alive) {
    finish();
    return;
  }
  auto send_codes = [&](const std::string& codes) {
    std::string wire = codes;
    if (options_.reversed_bits) {
      for (char& c : wire) c = Reversed(c);
    }
    Send(call, RawBaudot(wire), now_ms);
    // Counts codes and not characters, shifts included, since the other side acknowledges codes.
    call->sent = static_cast<uint8_t>(call->sent + codes.size());
  };
  switch (call->step) {
    case Step::kStarted:
      // A moment for the called printer, then LTRS and who-are-you.
      if (now_ms - call->step_ms >= 1000) {
        // Sends three codes, LTRS, FIGS and WRU, after which the coder stands in figures.
        std::string codes(1, kWireLtrs);
        call->coder.shift = Coder::Case::kLetters;
        call->coder.PutWru(&codes);
        send_codes(codes);
        call->answer_ms = -1;
        go(Step::kAnswerback);
      }
      break;
    case Step::kAnswerback:
    case Step::kFinalAnswerback: {
      // An answer is over 2 s after its last packet. If none has come, the call waits 2000 + 8000
      // ms from the question and then goes on with an empty answerback.
      int64_t since = call->answer_ms >= 0 ? call->answer_ms : call->step_ms;
      if (now_ms - since >= kAnswerQuietMs + (call->answer_ms >= 0 ? 0 : 8000)) {
        if (call->step == Step::kFinalAnswerback) {
          Send(call, itelex::EndPacket(), now_ms);
          go(Step::kEnding);
        } else {
          go(Step::kTexting);
        }
      }
      break;
    }
    case Step::kTexting:
      if (now_ms - call->step_ms >= kTypeMs && !call->text.empty()) {
        std::string codes;
        while (!call->text.empty() && static_cast<int>(codes.size()) < kTypeCodes) {
          std::string next;
          // Coded on a copy, because the character may not fit into the window. The real coder
          // must then stay as it was, or the shift would be missing when the character is tried
          // again.
          Coder trial = call->coder;
          trial.Put(call->text.front(), true, &next);
          // With 4 sent and 236 acknowledged, (4 - 236) & 0xFF gives 24 codes outstanding, so 8
          // more may go. The mask carries the count over the wrap at 256.
          if (((call->sent - call->their_ack) & 0xFF) + static_cast<int>(codes.size() + next.size()) > kCallWindow) {
            break;
          }
          call->coder = trial;
          codes += next;
          call->text.erase(0, 1);
        }
        if (!codes.empty()) send_codes(codes);
        // Within this step step_ms marks the last round of typing and no longer the start of the
        // step.
        call->step_ms = now_ms;
      }
      // The text must be printed at the other side, not just sent, before the second "who are you"
      // makes sense.
      if (call->text.empty() && call->sent == call->their_ack) go(Step::kFinalWait);
      break;
    case Step::kFinalWait:
      if (now_ms - call->step_ms >= 1000) {
        std::string codes;
        call->coder.PutWru(&codes);
        send_codes(codes);
        call->answer_ms = -1;
        go(Step::kFinalAnswerback);
      }
      break;
    case Step::kEnding:
      // The other side answers End with End; it has a moment for it.
      if (now_ms - call->step_ms >= 3000) finish();
      break;
    default:
      break;
  }
  // Keeps the line alive in quiet steps such as waiting for an answer. Before the other side has
  // started nothing of the kind is sent.
  if (call->step != Step::kDone && call->step != Step::kWaitStart && now_ms - call->last_tx_ms >= kAckBreakMs) {
    Send(call, itelex::AcknowledgePacket(call->received), now_ms);
  }
}

}  // namespace station

// --- The program itelexstation ------------------------------------------------

namespace station {
namespace {

// A decimal number from `low` to `high`.
bool ParseNumber(const std::string& text, int low, int high, int* value) {
  // `value` is set only on success. Six characters are the limit for the text, leading zeros
  // included, and a negative `high` is refused because the cast would turn it into a huge bound.
  uint64_t number = 0;
  if (text.size() > 6 || high < 0 || !common::ReadDecimal(text, static_cast<uint64_t>(high), &number) ||
      static_cast<int>(number) < low) {
    return false;
  }
  *value = static_cast<int>(number);
  return true;
}


}  // namespace

// Also the parser's list of known names. A name added here without a branch in
// ParseStationProgramOptions would be accepted and its value ignored.
std::vector<std::string> StationProgramValueOptions() {
  return {"--listen", "--port-file", "--answerback", "--extension", "--print-file",
          "--buffer", "--print-ms",  "--start-ms", "--refuse"};
}

bool ParseStationProgramOptions(const std::vector<std::string>& args, StationProgramOptions* options,
                                std::string* error) {
  // Everything is gathered in a local copy and moved out at the end, so `options` is unchanged
  // when an argument is refused.
  StationProgramOptions parsed;
  const std::vector<std::string> taking = StationProgramValueOptions();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--quiet") {
      parsed.quiet = true;
      continue;
    }
    if (arg == "--silent") {
      parsed.station.silent = true;
      continue;
    }
    if (arg == "--no-banner") {
      parsed.station.banner = false;
      continue;
    }
    if (arg == "--reversed-bits") {
      parsed.station.reversed_bits = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    if (std::find(taking.begin(), taking.end(), arg) == taking.end()) {
      *error = "unknown option " + arg + " (--help lists them)";
      return false;
    }
    if (i + 1 >= args.size()) {
      *error = arg + " needs a value";
      return false;
    }
    // The next argument is the value, whatever it looks like: "--refuse --quiet" refuses calls
    // with the reason "--quiet". `arg` still refers to the option after the index has moved.
    const std::string& value = args[++i];
    auto bad = [&](const std::string& reason) {
      *error = arg + " " + reason;
      return false;
    };
    if (arg == "--listen") {
      // Split at the last colon, so a host may contain colons itself. "*:2000" gives port 2000 and
      // an empty host, which stands for every address; ":2000" is refused rather than taken to
      // mean the same.
      size_t colon = value.rfind(':');
      std::string port = colon == std::string::npos ? value : value.substr(colon + 1);
      if (!ParseNumber(port, 0, 65535, &parsed.listen_port)) return bad("takes PORT or HOST:PORT");
      if (colon != std::string::npos) {
        parsed.listen_host = value.substr(0, colon);
        if (parsed.listen_host.empty()) return bad("takes PORT or HOST:PORT");
        if (parsed.listen_host == "*") parsed.listen_host.clear();
      }
    } else if (arg == "--port-file") {
      parsed.port_file = value;
    } else if (arg == "--answerback") {
      // Only what the teleprinter code can send: it goes out as ITA2.
      if (value.empty() || value.size() > 40) return bad("takes 1 to 40 characters");
      for (char ch : value) {
        if (!InTable(ch)) return bad("takes letters, figures and blanks that the teleprinter code has");
      }
      parsed.station.answerback = value;
    } else if (arg == "--extension") {
      uint8_t code = 0;
      // An empty value is refused here because an empty extension in the options means that every
      // extension is taken.
      if (value.empty() || !itelex::EncodeExtension(value, &code)) return bad("takes one or two digits");
      parsed.station.extension = value;
    } else if (arg == "--print-file") {
      parsed.station.print_file = value;
    } else if (arg == "--buffer") {
      if (!ParseNumber(value, 1, 4096, &parsed.station.buffer_chars)) return bad("takes 1 to 4096");
    } else if (arg == "--print-ms") {
      if (!ParseNumber(value, 0, 1000, &parsed.station.print_ms)) return bad("takes 0 to 1000");
    } else if (arg == "--start-ms") {
      if (!ParseNumber(value, 0, 60000, &parsed.station.start_ms)) return bad("takes 0 to 60000");
    } else if (arg == "--refuse") {
      if (value.empty() || value.size() > 20) return bad("takes a reason of 1 to 20 characters");
      parsed.station.refuse = value;
    }
  }
  *options = std::move(parsed);
  return true;
}

std::string StationProgramHelp() {
  // The defaults named in this text are written by hand; whoever changes one in the options must
  // change it here as well.
  return R"(Usage: itelexstation [options]

A small i-Telex station, to check a gateway's line: it takes calls as the
network's teleprinters do (its printer starts, it sends a welcome banner
with date and time, answers "who are you" with its answerback in parts,
refuses a second caller as occupied, paces the caller with its printer
buffer) and writes what each call printed (banner and its own answerback
included) when the call ends. It reads and sends the teleprinter code with
a table of its own. It runs until SIGTERM or SIGINT.

  --listen [HOST:]PORT  where calls are taken (default 127.0.0.1 at a port
                        the host chooses; HOST * is every address)
  --port-file FILE      write the port taken calls on into FILE
  --answerback TEXT     the answerback (default "123456 ALPHA CH")
  --extension NN        the own extension: a call for another one is refused
                        "na"; without it every extension is taken
  --print-file FILE     append what each call printed to FILE (default:
                        standard output)
  --buffer N            the printer's buffer in characters (default 32)
  --print-ms N          one character's printing time (default 150, 50 baud)
  --start-ms N          an idle printer's start (default 5400)
  --no-banner           no welcome banner
  --reversed-bits       codes with element 1 in the lowest bit, as a faulty
                        station sends them (default: the highest, as the
                        network does)
  --refuse REASON       refuse every call with this reason ("occ", "abs", ...)
  --silent              take connections and never answer
  --quiet               no log lines on standard error
  --help, --version     this text, or the version
)";
}

// Sets up in an order that matters: signals first, then the listener, then the port file, then
// turns until a stop signal. A failure in the setup gives 1, a requested stop gives 0.
int RunStationProgram(const StationProgramOptions& options) {
  pc::Machine& machine = pc::M();
  auto log = [&](const std::string& text) {
    if (!options.quiet) pc::Err("itelexstation - " + text + "\n");
  };
  if (pc::Status caught = pc::CatchStopSignals(); !caught.ok()) {
    pc::Err("itelexstation - cannot catch SIGTERM and SIGINT: " + pc::ErrorText(caught.error_number()) + "\n");
    return 1;
  }
  StationOptions station_options = options.station;
  // Without a print file the text goes to standard output when a call ends; with one, EndPeer
  // appends it to the file and nothing is printed here.
  if (station_options.print_file.empty()) {
    station_options.on_printed = [](const std::string& paper) { pc::Out(paper + "\r\n"); };
  }
  int ended = 0;
  int overflows = 0;
  ItelexStation station(station_options, machine.clock, machine.files);
  if (int e = station.Listen(options.listen_host, options.listen_port)) {
    std::string where = (options.listen_host.empty() ? "*" : options.listen_host) + ":" +
                        std::to_string(options.listen_port);
    pc::Err("itelexstation - cannot listen on " + where + ": " + pc::ErrorText(e) + "\n");
    return 1;
  }
  // Written only after Listen, because with port 0 the host chooses the number. A script that
  // waits for the file can therefore connect as soon as it reads the port.
  if (!options.port_file.empty()) {
    if (pc::Status s = pc::WriteFileWhole(machine.files, options.port_file, std::to_string(station.port()) + "\n");
        !s.ok()) {
      pc::Err("itelexstation - cannot write " + options.port_file + ": " + pc::ErrorText(s.error_number()) + "\n");
      return 1;
    }
  }
  log("calls taken on port " + std::to_string(station.port()) + ", answerback " + options.station.answerback);
  while (!pc::StopRequested()) {
    // A short wait, so that StopRequested is looked at regularly even when nobody calls.
    station.Serve(500);
    // Compares totals, so several calls that end in one turn give a single line with the new
    // number.
    if (station.calls_ended() != ended) {
      ended = station.calls_ended();
      log("call ended (" + std::to_string(ended) + " so far)");
    }
    if (station.overflows() != overflows) {
      overflows = station.overflows();
      log("a caller sent more than the printer buffer holds (" + std::to_string(overflows) + " times so far)");
    }
  }
  log("stopped");
  return 0;
}

}  // namespace station
