// A small i-Telex directory server for tests, on 127.0.0.1 at a port the
// host chose. It answers the binary Peer query from its entries (Peer not
// found for other numbers), takes Client updates (Address confirm
// 127.0.0.1 when the PIN is the entry's; the connection closed otherwise),
// and answers the text query too unless `binary_only`; with `text_only` it
// closes on a binary query, as an older server would. Serve does one turn
// without waiting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/host/tcp.h"

namespace itelex_testing {

class TestDirectoryServer {
 public:
  struct Entry {
    uint32_t number = 0;
    std::string name;
    uint8_t type = 5;        // 1 host name, 2 or 5 IPv4 address, 3/4 plain text, 6 mail, 0 deleted
    std::string host;        // for type 1
    uint8_t ipv4[4] = {127, 0, 0, 1};
    int port = 0;
    uint8_t extension = 0;   // as in Direct Dial
    uint16_t pin = 0;
  };
  struct Update {
    uint32_t number = 0;
    uint16_t pin = 0;
    uint16_t port = 0;
  };

  // 0 or a host errno value.
  int Listen() { return listener_.Listen("127.0.0.1", 0); }
  int port() const { return listener_.port(); }
  // Adds or replaces the entry for entry.number.
  void Add(const Entry& entry);
  void Serve();

  bool binary_only = false;
  bool text_only = false;
  // Every connection's bytes, in order of arrival.
  std::vector<std::string> requests;
  // Client updates taken (a wrong PIN included).
  std::vector<Update> updates;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  struct Client {
    pc::TcpConnection tcp;
    std::string in;
    std::string out;
    bool closing = false;
    size_t request = 0;
  };
  void Answer(Client* client);

  pc::TcpListener listener_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<Entry> entries_;
};

}  // namespace itelex_testing
