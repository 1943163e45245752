// The adapter on the i-Telex network: the line side (line_side.h) that
// places the host's calls with real teleprinters over TCP, and takes the
// calls of stations that call the gateway.
//
// Outgoing: the number is looked up in the phonebook file, then (when one
// is set) with the directory server (the binary Peer query; the text query
// when the server does not answer that); the call runs as itelex_call.h says,
// and its outcome reaches the host as the adapter's answers (go-ahead,
// call-cancel letter, verdict).
// Incoming: a listener takes calls for the own extension; what a caller
// sends is handed to the host as a received telex (SOH text ETX) once the
// call has ended. While the host has a call of its own, at more than
// max_calls calls at a time, and when max_waiting telexes wait for the
// host, a caller is refused as occupied ("occ"). A connection that has sent
// nothing yet does not take a call's place: up to kMaxSilent of them wait
// at most times.connect_ms for their first packet, and a newer one pushes
// the oldest out, so that silent connections cannot refuse every caller.
//
// Registration: with a PIN, the line publishes its own number and listening
// port to the directory server with Client update, when it opens and every
// register_interval_s, and logs the address the server confirmed (never
// the PIN).
//
// The connections are the PC's (pc/host/tcp.h); the event loop that owns
// the line waits on AddWaitItems and calls Service after every wait.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter/adapter_model.h"
#include "adapter/line_side.h"
#include "itelex/itelex_call.h"
#include "itelex/itelex_directory.h"
#include "pc/host/event_wait.h"
#include "pc/host/status.h"
#include "pc/host/tcp.h"

namespace adapter {

constexpr int kDirectoryPort = 11811;
// Connections that have sent nothing yet, at most.
constexpr int kMaxSilent = 16;

struct ItelexOptions {
  bool enabled = false;            // --line itelex
  std::string phonebook_path;      // host path; empty: none
  std::string directory_host;      // empty: no directory server
  int directory_port = kDirectoryPort;
  bool listen = false;
  std::string listen_host;         // empty: every address
  int listen_port = 0;             // 0: one the host chooses
  std::string port_file;           // the port listened on is written here
  std::string own_number;          // the gateway's telex number
  std::string own_extension;       // the extension callers dial; empty: any
  std::string answerback_code;     // after the number in the own answerback
  int window = 32;                 // codes unprinted at the remote, at most
  int max_calls = 4;               // incoming calls at a time
  int max_waiting = 8;             // received telexes waiting for the host
  std::string pin_file;            // host path of the directory PIN; empty: no registration
  int register_interval_s = 600;   // the registration is renewed this often
  itelex::CallTimes times;
};

// The gateway's answerback: the own number and the code, joined by a blank.
std::string OwnAnswerback(const ItelexOptions& options);

enum class OptionResult { kNotMine, kTaken, kBad };
// Reads the option at args[*i] when it is one of the line's (and its value,
// moving *i on). kBad with a one-line reason in *error.
OptionResult ParseItelexOption(const std::vector<std::string>& args, size_t* i, ItelexOptions* options,
                               std::string* error);
// Checks the options together once all are read. False with *error.
bool CheckItelexOptions(const ItelexOptions& options, std::string* error);
// The options' part of telexsim's --help.
std::string ItelexHelp();

class ItelexLine : public LineSide {
 public:
  using Log = std::function<void(const std::string&)>;
  // REQUIRES: `model` outlives the line.
  ItelexLine(const ItelexOptions& options, AdapterModel* model, Log log);
  ~ItelexLine() override;

  // Reads the phonebook and starts listening (writing the port file); a
  // failure tells a one-line reason.
  pc::Status Open();
  // The port listened on (0 when not listening).
  int port() const;

  // LineSide
  void PlaceCall(const std::string& number, const std::string& answerback, int64_t now_ms) override;
  void Text(char ch, int64_t now_ms) override;
  int Room() const override;
  void EndOfText(int64_t now_ms) override;
  void Abandon(int64_t now_ms) override;

  // Appends what the line's connections wait for.
  void AddWaitItems(std::vector<pc::WaitItem>* items) const;
  // Does what the connections and the time call for; `items` as filled by
  // the wait (items of other descriptors are ignored).
  void Service(const std::vector<pc::WaitItem>& items, int64_t now_ms);
  // When Service has something to do without input (-1: nothing).
  int64_t NextEventMs() const;

  // Calls being taken now.
  int IncomingCalls() const;

 private:
  struct Outgoing;
  struct Incoming;

  void StartCall(int64_t now_ms);
  void CallStation(const itelex::Station& station, int64_t now_ms);
  void ServiceLookup(const std::vector<pc::WaitItem>& items, int64_t now_ms);
  void ServiceCall(const std::vector<pc::WaitItem>& items, int64_t now_ms);
  void AcceptCalls(int64_t now_ms);
  void ServiceIncoming(Incoming* incoming, int64_t now_ms);
  void CancelPlaced(char letter, const std::string& reason, int64_t now_ms);
  void StartLookup(bool text, int64_t now_ms);
  void ServiceRegistration(const std::vector<pc::WaitItem>& items, int64_t now_ms);
  const char* RefusalReason() const;

  ItelexOptions options_;
  AdapterModel* model_;
  Log log_;
  std::vector<itelex::Station> phonebook_;
  std::unique_ptr<Outgoing> outgoing_;
  std::vector<std::unique_ptr<Incoming>> incoming_;
  struct Registration;
  std::unique_ptr<Registration> registration_;
  uint16_t pin_ = 0;
  pc::TcpListener listener_;
  int next_incoming_ = 1;
};

}  // namespace adapter
