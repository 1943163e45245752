/*
 * Plays a directory server that moves only when Serve is called. Each turn accepts new
 * connections, collects the bytes that came, lets Answer look for a complete request in them, and
 * writes as much of the reply as the connection takes. Answer sets `closing` once a request is
 * complete, and Serve closes the connection when the reply is out. Text queries, binary queries
 * and updates share the same entries, so an accepted update shows in later answers.
 */
#include "testing/itelex_directory_server.h"

#include <algorithm>
#include <cstring>

#include "itelex/itelex_directory.h"
#include "itelex/itelex_packet.h"

namespace itelex_testing {
namespace {

// Reads `count` bytes with the lowest first, starting from the highest: 34 12 gives 0x1234. The
// caller makes sure that they are all there.
uint32_t Le(const std::string& bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

void PutLe(uint32_t value, int count, uint8_t* out) {
  for (int i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// Keeps numbers unique, so the search in Answer has at most one match.
void TestDirectoryServer::Add(const Entry& entry) {
  for (Entry& old : entries_) {
    if (old.number == entry.number) {
      old = entry;
      return;
    }
  }
  entries_.push_back(entry);
}

void TestDirectoryServer::Answer(Client* client) {
  const std::string& in = client->in;
  // One request per connection: once `closing` is set, later bytes are collected but not answered.
  if (in.empty() || client->closing) return;
  const Entry* entry = nullptr;
  auto find = [&](uint32_t number) {
    for (const Entry& e : entries_) {
      if (e.number == number) entry = &e;
    }
  };
  if (in[0] == 'q') {
    size_t end = in.find('\n');
    // The line is not complete yet; the bytes stay in `in` for a later turn.
    if (end == std::string::npos) return;
    client->closing = true;
    // With `closing` set and no reply, Serve closes the connection without a word.
    if (binary_only) return;
    // strtoul stops at the first character that is no digit, so "q1234\r\n" gives 1234.
    find(static_cast<uint32_t>(std::strtoul(in.c_str() + 1, nullptr, 10)));
    if (entry == nullptr) {
      client->out = "fail\r\nunknown\r\n";
      return;
    }
    std::string host = entry->type == 1 ? entry->host
                                        : std::to_string(entry->ipv4[0]) + "." + std::to_string(entry->ipv4[1]) +
                                              "." + std::to_string(entry->ipv4[2]) + "." +
                                              std::to_string(entry->ipv4[3]);
    std::string dialled;
    itelex::DecodeExtension(entry->extension, &dialled);
    client->out = "ok\r\n" + std::to_string(entry->number) + "\r\n" + entry->name + "\r\n" +
                  std::to_string(entry->type) + "\r\n" + host + "\r\n" + std::to_string(entry->port) + "\r\n" +
                  (dialled.empty() ? "0" : dialled) + "\r\n+++\r\n";
    return;
  }
  // The second byte counts those after it: a query starting 03 05 is complete at 2 + 5 = 7 bytes.
  if (in.size() < 2 || in.size() < 2u + static_cast<uint8_t>(in[1])) return;
  client->closing = true;
  if (text_only) return;
  if (in[0] == 0x03 && in[1] == 0x05) {
    find(Le(in, 2, 4));
    if (entry == nullptr) {
      // The length is given because the text holds a NUL, where a plain C string would end.
      client->out = std::string("\x04\x00", 2);
      return;
    }
    itelex::PeerReply reply;
    // Zeros fill what a short name or host leaves free; a longer one is cut to the field.
    std::memset(&reply, 0, sizeof reply);
    PutLe(entry->number, 4, reply.number);
    std::memcpy(reply.name, entry->name.data(), std::min(entry->name.size(), sizeof reply.name));
    reply.type = entry->type;
    std::memcpy(reply.host, entry->host.data(), std::min(entry->host.size(), sizeof reply.host));
    std::memcpy(reply.ipv4, entry->ipv4, 4);
    PutLe(static_cast<uint32_t>(entry->port), 2, reply.port);
    reply.extension = entry->extension;
    PutLe(entry->pin, 2, reply.pin);
    client->out = itelex::PeerReplyMessage(reply);
    return;
  }
  if (in[0] == 0x01 && in[1] == 0x08) {
    Update update{Le(in, 2, 4), static_cast<uint16_t>(Le(in, 6, 2)), static_cast<uint16_t>(Le(in, 8, 2))};
    updates.push_back(update);
    find(update.number);
    // An unknown number or a wrong PIN leaves the reply empty, so the connection just closes.
    if (entry == nullptr || entry->pin != update.pin) return;
    // Changes a copy, which Add then puts in place of the entry with the same number; name, PIN
    // and address are kept.
    Entry changed = *entry;
    changed.port = update.port;
    changed.type = 5;
    Add(changed);
    client->out = std::string("\x02\x04\x7f\x00\x00\x01", 6);
  }
}

void TestDirectoryServer::Serve() {
  for (;;) {
    auto client = std::make_unique<Client>();
    bool got = false;
    if (listener_.Accept(&client->tcp, &got) != 0 || !got) break;
    // Kept as an index because `requests` may move its strings when it grows.
    client->request = requests.size();
    requests.emplace_back();
    clients_.push_back(std::move(client));
  }
  for (auto& client : clients_) {
    if (!client->tcp.is_open()) continue;
    uint8_t buf[256];
    for (;;) {
      size_t n = 0;
      bool closed = false;
      if (client->tcp.Read(buf, sizeof buf, &n, &closed) != 0 || closed) {
        client->tcp.Close();
        break;
      }
      if (n == 0) break;
      client->in.append(reinterpret_cast<char*>(buf), n);
      requests[client->request].append(reinterpret_cast<char*>(buf), n);
    }
    if (!client->tcp.is_open()) continue;
    Answer(client.get());
    if (!client->out.empty()) {
      size_t put = 0;
      if (client->tcp.Write(reinterpret_cast<const uint8_t*>(client->out.data()), client->out.size(), &put) != 0) {
        // Dropping the reply lets the check below close the connection instead of trying again.
        client->out.clear();
      } else {
        // What was not taken stays for the next turn, and the connection stays open until then.
        client->out.erase(0, put);
      }
    }
    if (client->closing && client->out.empty()) client->tcp.Close();
  }
  // Removal waits until the loop over `clients_` is done, as erasing inside it would upset the
  // iteration.
  std::erase_if(clients_, [](const std::unique_ptr<Client>& c) { return !c->tcp.is_open(); });
}

}  // namespace itelex_testing
