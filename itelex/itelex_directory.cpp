/*
 * Finds out where a station can be reached, from a local phonebook or from a directory server
 * asked in text lines or in binary messages. The functions build requests and parse replies but do
 * no input or output and keep no state. A caller hands in the whole reply received so far, again
 * after each read, until the result is no longer kIncomplete; the closed flag turns a reply that
 * is still too short into a final result. Results are written through the pointer arguments on
 * success alone, so a failed parse leaves the caller's values as they were.
 */
#include "itelex/itelex_directory.h"

#include <cstring>

#include "common/decimal.h"
#include "itelex/itelex_packet.h"

namespace itelex {
namespace {

// The limit of five characters fits the largest port, 65535. Port 0 is refused, and *port keeps
// its value on failure.
bool ParsePort(std::string_view text, int* port) {
  uint64_t value = 0;
  if (text.size() > 5 || !common::ReadDecimal(text, 65535, &value) || value < 1) return false;
  *port = static_cast<int>(value);
  return true;
}

// CR is removed at the end of the text but not at its front, which lets lines ending in CR LF pass
// like those ending in LF. The result is a view into the input and lives no longer than it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// A run of blanks counts as one separator, so "1  host 80" gives three words and no empty one.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// The lines of `text` that ended with LF; `closed` adds a last unended one.
std::vector<std::string_view> EndedLines(std::string_view text, bool closed) {
  // Empty lines are kept, because the reply parser finds its fields by position. For "ok", LF,
  // "12" the result is just "ok" while the connection is open, since more digits may follow; once
  // closed, "12" is added.
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;
    lines.push_back(Trim(text.substr(start, end - start)));
    start = end + 1;
  }
  if (closed && start < text.size()) lines.push_back(Trim(text.substr(start)));
  return lines;
}

// PeerReply is copied to and from message bytes as it stands, so its layout is the wire format.
// These checks stop the build if padding or a changed field moves an offset; the name, for
// example, fills the 40 bytes from 4 to 43.
static_assert(offsetof(PeerReply, number) == 0);
static_assert(offsetof(PeerReply, name) == 4);
static_assert(offsetof(PeerReply, flags) == 44);
static_assert(offsetof(PeerReply, type) == 46);
static_assert(offsetof(PeerReply, host) == 47);
static_assert(offsetof(PeerReply, ipv4) == 87);
static_assert(offsetof(PeerReply, port) == 91);
static_assert(offsetof(PeerReply, extension) == 93);
static_assert(offsetof(PeerReply, pin) == 94);
static_assert(offsetof(PeerReply, last_change) == 96);

// The first byte of a binary message, followed by a byte with the length of its data.
constexpr uint8_t kClientUpdate = 0x01;
constexpr uint8_t kAddressConfirm = 0x02;
constexpr uint8_t kPeerQuery = 0x03;
constexpr uint8_t kPeerNotFound = 0x04;
constexpr uint8_t kPeerReply = 0x05;

// Lowest byte first, whatever the machine's own order: 0x1234 in 2 bytes goes out as 34 12. Bits
// above the given width are dropped.
void PutLe(uint32_t value, int bytes, std::string* out) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Undoes PutLe by starting at the highest byte. The result has 32 bits, so count must not exceed
// 4.
uint32_t Le(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// A NUL-padded text area, read no further than its end.
std::string AreaText(const char* area, size_t size) {
  // Text that fills the whole area has no NUL after it, so the size has to bound the search as
  // well.
  size_t length = 0;
  while (length < size && area[length] != '\0') ++length;
  return std::string(area, length);
}

// The first message of `reply` when complete: its type and data.
bool FirstMessage(std::string_view reply, uint8_t* type, std::string_view* data) {
  if (reply.size() < 2) return false;
  // The length covers the data without the two header bytes. Reading it as unsigned matters from
  // 128 up, where a signed char would turn negative. Bytes after the first message are ignored.
  size_t length = static_cast<uint8_t>(reply[1]);
  if (reply.size() < 2 + length) return false;
  *type = static_cast<uint8_t>(reply[0]);
  *data = reply.substr(2, length);
  return true;
}

}  // namespace

// Takes the whole phonebook or nothing: stations gather in a local list that replaces the caller's
// after the last line has passed. A bad line ends the parse with its number and reason, and an
// empty text gives an empty list.
pc::Status ParsePhonebook(std::string_view text, std::vector<Station>* stations) {
  std::vector<Station> parsed;
  int line_number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    // Counted before blank and comment lines are skipped, so the number in an error is the one an
    // editor shows.
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string_view> words = Words(line);
    auto bad = [&](const std::string& reason) {
      return pc::Status::Refused("line " + std::to_string(line_number) + ": " + reason);
    };
    if (words.size() < 3 || words.size() > 4) return bad("a station is NUMBER HOST PORT [EXTENSION]");
    Station station;
    // The number stays text, which keeps leading zeros and allows up to 20 digits, more than an
    // integer would hold.
    if (!common::IsDigits(words[0]) || words[0].size() > 20) return bad("the number is digits only");
    station.number = std::string(words[0]);
    station.host = std::string(words[1]);
    if (!ParsePort(words[2], &station.port)) return bad("the port is a number from 1 to 65535");
    if (words.size() == 4) {
      if (!common::IsDigits(words[3]) || words[3].size() > 2) return bad("the extension is one or two digits");
      station.extension = std::string(words[3]);
    }
    parsed.push_back(station);
  }
  *stations = std::move(parsed);
  return pc::Status::Ok();
}

// Numbers are compared as text, so "0123" does not find "123". With duplicates the first entry
// wins. The pointer refers into the vector and is valid until that is changed; it is null when no
// station matches.
const Station* FindStation(const std::vector<Station>& stations, std::string_view number) {
  for (const Station& station : stations) {
    if (station.number == number) return &station;
  }
  return nullptr;
}

std::string DirectoryQuery(std::string_view number) {
  std::string query = "q";
  query.append(number);
  query += "\r\n";
  return query;
}

DirectoryAnswer ParseDirectoryReply(std::string_view reply, bool closed, Station* station) {
  std::vector<std::string_view> lines = EndedLines(reply, closed);
  // No ended line yet: worth waiting for while the connection is open, but final once it is
  // closed.
  if (lines.empty()) return closed ? DirectoryAnswer::kMalformed : DirectoryAnswer::kIncomplete;
  // The first line alone settles a failure, so there is no wait for the eight lines that an "ok"
  // needs.
  if (lines[0] == "fail") return DirectoryAnswer::kNotFound;
  if (lines[0] != "ok") return DirectoryAnswer::kMalformed;
  // ok, number, name, type, host, port, extension, +++
  if (lines.size() < 8) return closed ? DirectoryAnswer::kMalformed : DirectoryAnswer::kIncomplete;
  if (lines[7] != "+++") return DirectoryAnswer::kMalformed;
  std::string_view type = lines[3];
  // The type is judged before host, port and extension, so an entry of another kind is reported as
  // such even if those fields would not parse.
  if (type == "0") return DirectoryAnswer::kNotFound;
  if (type == "3" || type == "4" || type == "6") return DirectoryAnswer::kNotBaudot;
  if (type != "1" && type != "2" && type != "5") return DirectoryAnswer::kMalformed;
  Station found;
  if (!common::IsDigits(lines[1])) return DirectoryAnswer::kMalformed;
  found.number = std::string(lines[1]);
  found.host = std::string(lines[4]);
  if (found.host.empty() || found.host.find(' ') != std::string::npos) return DirectoryAnswer::kMalformed;
  if (!ParsePort(lines[5], &found.port)) return DirectoryAnswer::kMalformed;
  std::string_view extension = lines[6];
  if (!common::IsDigits(extension) || extension.size() > 2) return DirectoryAnswer::kMalformed;
  // The server writes "0" for a station without an extension; here that is an empty string.
  if (extension != "0") found.extension = std::string(extension);
  *station = found;
  return DirectoryAnswer::kFound;
}

}  // namespace itelex

namespace itelex {

// The binary protocol carries the number in 32 bits: 4294967295 still fits, 4294967296 is refused
// although it also has ten digits.
bool DirectoryNumber(std::string_view number, uint32_t* value) {
  uint64_t v = 0;
  if (number.size() > 10 || !common::ReadDecimal(number, 0xFFFFFFFFu, &v)) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// The length 5 is made up of four number bytes and the closing 1. For number 11 the message is 03
// 05 0B 00 00 00 01.
std::string PeerQuery(uint32_t number) {
  std::string query = {static_cast<char>(kPeerQuery), 5};
  PutLe(number, 4, &query);
  query.push_back(1);
  return query;
}

std::string ClientUpdate(uint32_t number, uint16_t pin, uint16_t port) {
  // The length 8 is 4 + 2 + 2 for number, pin and port; it has to change with any field added
  // here.
  std::string update = {static_cast<char>(kClientUpdate), 8};
  PutLe(number, 4, &update);
  PutLe(pin, 2, &update);
  PutLe(port, 2, &update);
  return update;
}

std::string PeerReplyMessage(const PeerReply& reply) {
  std::string message = {static_cast<char>(kPeerReply), static_cast<char>(sizeof reply)};
  message.append(reinterpret_cast<const char*>(&reply), sizeof reply);
  return message;
}

DirectoryAnswer ParsePeerAnswer(std::string_view reply, bool closed, Station* station) {
  uint8_t type = 0;
  std::string_view data;
  // A wrong first byte is refused at once. Otherwise its supposed length byte could keep the
  // caller waiting for data that will not come.
  if (!reply.empty() && reply[0] != kPeerNotFound && reply[0] != kPeerReply) return DirectoryAnswer::kMalformed;
  if (!FirstMessage(reply, &type, &data)) {
    // A server that closes after the type alone has still said "not found".
    if (closed && !reply.empty() && static_cast<uint8_t>(reply[0]) == kPeerNotFound) return DirectoryAnswer::kNotFound;
    return closed ? DirectoryAnswer::kMalformed : DirectoryAnswer::kIncomplete;
  }
  if (type == kPeerNotFound) return DirectoryAnswer::kNotFound;
  if (type != kPeerReply || data.size() != sizeof(PeerReply)) return DirectoryAnswer::kMalformed;
  // Copied instead of cast, because the data starts at any address within the reply. The exact
  // size check above ensures that the copy stays inside it.
  PeerReply peer;
  std::memcpy(&peer, data.data(), sizeof peer);
  if (peer.type == 0) return DirectoryAnswer::kNotFound;
  if (peer.type == 3 || peer.type == 4 || peer.type == 6) return DirectoryAnswer::kNotBaudot;
  if (peer.type != 1 && peer.type != 2 && peer.type != 5) return DirectoryAnswer::kMalformed;
  Station found;
  found.number = std::to_string(Le(peer.number, 4));
  // Type 1 is reached by host name, types 2 and 5 by the four address bytes, written here in
  // dotted form.
  if (peer.type == 1) {
    found.host = AreaText(peer.host, sizeof peer.host);
  } else {
    found.host = std::to_string(peer.ipv4[0]) + "." + std::to_string(peer.ipv4[1]) + "." +
                 std::to_string(peer.ipv4[2]) + "." + std::to_string(peer.ipv4[3]);
  }
  // Keeps the host to visible ASCII, 0x21 to 0x7E, so blanks, control characters and bytes above
  // 127 are refused. The casts matter: as a signed char, bytes from 128 up would be negative.
  for (char c : found.host) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return DirectoryAnswer::kMalformed;
  }
  if (found.host.empty()) return DirectoryAnswer::kMalformed;
  // Two bytes cannot exceed 65535, so 0 is the one value left to refuse.
  found.port = static_cast<int>(Le(peer.port, 2));
  if (found.port == 0) return DirectoryAnswer::kMalformed;
  if (!DecodeExtension(peer.extension, &found.extension)) return DirectoryAnswer::kMalformed;
  *station = found;
  return DirectoryAnswer::kFound;
}

ConfirmAnswer ParseAddressConfirm(std::string_view reply, bool closed, std::string* address) {
  uint8_t type = 0;
  std::string_view data;
  // A short reply on a closed connection counts as refused, as does a complete message of another
  // type or length.
  if (!FirstMessage(reply, &type, &data)) return closed ? ConfirmAnswer::kRefused : ConfirmAnswer::kIncomplete;
  if (type != kAddressConfirm || data.size() != 4) return ConfirmAnswer::kRefused;
  // Read as unsigned bytes, so that an address part of 200 is not written as -56.
  const auto* ip = reinterpret_cast<const uint8_t*>(data.data());
  *address = std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
             std::to_string(ip[3]);
  return ConfirmAnswer::kConfirmed;
}

}  // namespace itelex
