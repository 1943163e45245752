// A small i-Telex station: a teleprinter with an answerback unit on the
// i-Telex network, for tests and for an operator who checks a setup (the
// program itelexstation). It listens on a host and port (by default
// 127.0.0.1 at a port the host chooses), and behaves as the network's
// stations were seen to:
//
// - Its codes come from a table of its own, in the wire's bit order (the
//   first element in the highest bit), not from the line's coder; with
//   reversed_bits it sends and reads element 1 in the lowest bit instead,
//   as a faulty station would.
// - Called, it answers Version at once. Direct Dial for another extension
//   is refused "na"; a second caller while a call is up gets "occ". An idle
//   printer takes start_ms to start (it keeps running for run_on_ms after a
//   call); then the station prints its welcome banner (date, time) and
//   sends it as data. Its first Acknowledge counts the banner as unprinted
//   (it is below 0: 0xE8 for a banner of 24 codes), at once when the
//   printer was running, else with the banner.
// - It prints what it gets (print_ms a code), and acknowledges the codes
//   printed (received minus those still waiting): after a 1 s break in
//   sending, when everything is printed, and when 16 or more codes wait. It
//   never sends a Heartbeat.
// - Asked WRU, it answers with its answerback after whatever it still has
//   to send (the banner), in blocks of at most 40 codes, and only in the
//   caller's pauses; after a block of n > 7 codes it waits (n - 6) x 150 ms,
//   so a long answer arrives in parts seconds apart.
// - End is answered with End; what the call printed (banner, its own
//   answerbacks and the text) is appended to print_file and handed to
//   on_printed. A set `refuse` reason refuses every call; `silent` never
//   answers at all.
//
// It counts how often the caller had more codes unprinted than the printer
// buffer holds (overflows), the fault the caller's pacing must prevent.
//
// Calling (Call), it dials the given port and extension, waits for the
// called side's printer, asks WRU, keeps the answer, types its text in
// small packets (repeating FIGS after a blank, as stations do), asks WRU
// again once everything is printed, and ends with End.
//
// Time is the clock it is given (a real one: the peers are real): the
// station serves while its owner waits in Serve or ServeUntil. It uses no
// piece of the current machine; print_file goes through the host files it
// is given.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "itelex/itelex_packet.h"
#include "pc/host/clock.h"
#include "pc/host/host_files.h"
#include "pc/host/tcp.h"

namespace station {

struct StationOptions {
  std::string answerback = "123456 ALPHA CH";
  std::string extension;   // empty: every extension
  std::string refuse;      // a Reject reason for every call; empty: calls are taken
  bool silent = false;     // take the connection, never answer
  int buffer_chars = 32;   // the printer's buffer
  int print_ms = 150;      // one code's printing time (50 baud)
  int start_ms = 5400;     // an idle printer's start
  int run_on_ms = 30000;   // the printer runs on this long after a call
  bool banner = true;      // the welcome banner (date and time)
  bool reversed_bits = false;
  std::string print_file;  // host path; empty: kept in printed() only
  // Called with what a call printed when it ends (may be empty).
  std::function<void(const std::string&)> on_printed;
};

class ItelexStation {
 public:
  // REQUIRES: `clock` and `files` outlive the station.
  ItelexStation(StationOptions options, pc::Clock* clock, pc::HostFiles* files);
  ~ItelexStation();
  ItelexStation(const ItelexStation&) = delete;
  ItelexStation& operator=(const ItelexStation&) = delete;

  // Listens on `host` ("" for every address) at `port` (0: one the host
  // chooses). 0 or a host errno value.
  int Listen(const std::string& host = "127.0.0.1", int port = 0);
  int port() const { return listener_.port(); }

  // Calls 127.0.0.1:`port` at `extension` and types `text` (see above).
  // 0 or a host errno value; how it went: CallFinished, CallAnswerback.
  int Call(int port, const std::string& extension, const std::string& text);

  // Serves for at most `wait_ms` (one wait for input, then the work due).
  void Serve(int wait_ms);
  // Serves until `done` answers true (asked after every turn) or
  // `limit_ms` passed; answers `done` at the end.
  bool ServeUntil(const std::function<bool()>& done, int limit_ms);

  // Everything printed for calls that ended, in order.
  const std::string& printed() const { return printed_; }
  int calls_ended() const { return calls_ended_; }
  int overflows() const { return overflows_; }
  // Callers refused "occ" because a call was up.
  int occupied() const { return occupied_; }
  // The own call: ended (End sent, or the other side ended it), refused
  // (with the Reject's reason), and the answerbacks the called side gave
  // before the text and after it.
  bool call_finished() const { return call_finished_; }
  const std::string& call_refused() const { return call_refused_; }
  const std::string& call_answerback() const { return call_answerback_; }
  const std::string& call_final_answerback() const { return call_final_answerback_; }

 private:
  struct Peer;
  void ServePeer(Peer* peer, int64_t now_ms);
  void TakePacket(Peer* peer, const itelex::Packet& packet, int64_t now_ms);
  void StartPrinter(Peer* peer, int64_t now_ms);
  void Print(Peer* peer, int64_t now_ms);
  void SendData(Peer* peer, int64_t now_ms);
  void Acknowledge(Peer* peer, int64_t now_ms);
  void ServeCall(int64_t now_ms);
  void EndPeer(Peer* peer, int64_t now_ms);
  void Send(Peer* peer, const std::string& bytes, int64_t now_ms);
  std::string Banner();
  bool CallUp() const;
  int64_t NowMs() { return clock_->MonotonicMs(); }

  StationOptions options_;
  pc::Clock* clock_;
  pc::HostFiles* files_;
  pc::TcpListener listener_;
  std::vector<std::unique_ptr<Peer>> peers_;
  std::unique_ptr<Peer> call_;
  std::string printed_;
  int calls_ended_ = 0;
  int overflows_ = 0;
  int occupied_ = 0;
  int64_t printer_until_ms_ = -1;  // the printer runs until then (-1: idle)
  bool call_finished_ = false;
  std::string call_refused_;
  std::string call_answerback_;
  std::string call_final_answerback_;
};

// --- The program itelexstation ----------------------------------------------

struct StationProgramOptions {
  StationOptions station;
  std::string listen_host = "127.0.0.1";  // "": every address
  int listen_port = 0;                    // 0: one the host chooses
  std::string port_file;                  // the port listened on is written here
  bool quiet = false;
  bool help = false;
};

// Reads itelexstation's arguments. False with a one-line reason in *error.
bool ParseStationProgramOptions(const std::vector<std::string>& args, StationProgramOptions* options,
                                std::string* error);
// The options that take a value (for --help and --version among them).
std::vector<std::string> StationProgramValueOptions();
std::string StationProgramHelp();
// Serves calls until SIGTERM or SIGINT, on the current machine's clock and
// host files: what each call printed goes to print_file, or to standard
// output without one. The exit status: 0 at a stop, 1 when it cannot listen
// or write the port file.
int RunStationProgram(const StationProgramOptions& options);

}  // namespace station
