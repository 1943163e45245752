// Where an i-Telex number is: the local phonebook file and the network's
// directory server.
//
// Phonebook file: one station per line, fields separated by blanks,
//   NUMBER HOST PORT [EXTENSION]
// e.g. "234200 telex.example.org 134 11"; blank lines and lines starting
// with "#" are skipped. NUMBER is digits, PORT 1..65535, EXTENSION one or
// two digits (none: the station's only teleprinter).
//
// Directory server: a TCP connection (the network's servers listen on port
// 11811) that speaks binary messages, a type byte, a length byte, the data
// (numbers little-endian):
//   Peer query     03 05, number (4), version 01
//   Peer not found 04 ...
//   Peer reply     05 64, the 100 bytes of PeerReply below
//   Client update  01 08, number (4), PIN (2), port (2): a station with a
//                  changing address publishes the one the server sees
//   Address confirm 02 04, that IPv4 address (4)
// Entry types: 1 a station at a host name, 2 and 5 at an IPv4 address (all
// three speak the packet protocol); 3 and 4 take plain text only, 6 is a
// mail address, 0 a deleted entry.
//
// Older servers answer a text query too: "q" NUMBER CR LF, answered in
// lines, then the connection closes:
//   ok / NUMBER / NAME / TYPE / HOST / PORT / EXTENSION / +++
// or "fail" and a line of reason; an EXTENSION of "0" means none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/host/status.h"

namespace itelex {

struct Station {
  std::string number;
  std::string host;
  int port = 0;
  std::string extension;  // as dialled; empty for none
};

// Reads a phonebook file's text into *stations; a failure tells "line N:
// reason" and leaves *stations alone.
pc::Status ParsePhonebook(std::string_view text, std::vector<Station>* stations);

// The entry for `number`, or nullptr.
const Station* FindStation(const std::vector<Station>& stations, std::string_view number);

// The text query for `number`.
std::string DirectoryQuery(std::string_view number);

// Numbers the binary messages can carry: digits, at most 4294967295.
bool DirectoryNumber(std::string_view number, uint32_t* value);

// The Peer reply's data as it is laid out on the wire.
#pragma pack(push, 1)
struct PeerReply {
  uint8_t number[4];
  char name[40];       // ISO 8859-1, NUL-padded
  uint8_t flags[2];
  uint8_t type;
  char host[40];       // NUL-padded
  uint8_t ipv4[4];
  uint8_t port[2];
  uint8_t extension;   // coded as in Direct Dial
  uint8_t pin[2];
  uint8_t last_change[4];
};
#pragma pack(pop)
static_assert(sizeof(PeerReply) == 100);

// The binary query for `number` (REQUIRES: DirectoryNumber accepts it).
std::string PeerQuery(uint32_t number);
// The Client update that publishes `number` with `pin` at `port`.
std::string ClientUpdate(uint32_t number, uint16_t pin, uint16_t port);
// A Peer reply's bytes (type and length included), for test servers.
std::string PeerReplyMessage(const PeerReply& reply);

enum class DirectoryAnswer {
  kIncomplete,  // the reply has not ended yet (no "+++", no "fail" line end)
  kFound,       // *station filled
  kNotFound,    // "fail", or a deleted entry
  kNotBaudot,   // a plain text station or a mail address: not callable here
  kMalformed,   // a reply this station cannot read
};

// Reads the reply received so far (`closed`: the server has closed the
// connection, so what came is all there is).
DirectoryAnswer ParseDirectoryReply(std::string_view reply, bool closed, Station* station);
// The same for the answer to a Peer query.
DirectoryAnswer ParsePeerAnswer(std::string_view reply, bool closed, Station* station);

enum class ConfirmAnswer { kIncomplete, kConfirmed, kRefused };
// Reads the answer to a Client update: kConfirmed with the address the
// server saw ("a.b.c.d") in *address; kRefused for any other message.
ConfirmAnswer ParseAddressConfirm(std::string_view reply, bool closed, std::string* address);

}  // namespace itelex
