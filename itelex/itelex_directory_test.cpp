/*
 * Checks station lookup on fixed strings, with no server or phonebook file behind it: the
 * phonebook parser and finder, the text query with its replies, and the binary messages. Reply
 * tables pair the bytes received so far with a `closed` flag, since the same cut reply is
 * unfinished on an open connection and final on a closed one. Binary messages are spelled out by
 * hand, so a wrong offset or byte order in the code cannot cancel itself out.
 */
#include "itelex/itelex_directory.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

namespace itelex {
namespace {

TEST(PhonebookTest, StationsByNumber) {
  std::vector<Station> stations;
  // Mixes a CR LF ending, an empty line, leading and trailing blanks, a tab between fields and a
  // last line without a line end.
  pc::Status read = ParsePhonebook("# test stations\r\n"
                                   "234200 telex.example.org 134 11\n"
                                   "\n"
                                   "  727272\t127.0.0.1  2342  \n"
                                   "11 h 1 0",
                                   &stations);
  ASSERT_TRUE(read.ok()) << read.ToString();
  ASSERT_EQ(stations.size(), 3u);
  const Station* found = FindStation(stations, "234200");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->host, "telex.example.org");
  EXPECT_EQ(found->port, 134);
  EXPECT_EQ(found->extension, "11");
  found = FindStation(stations, "727272");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->host, "127.0.0.1");
  EXPECT_EQ(found->port, 2342);
  EXPECT_EQ(found->extension, "");
  // A phonebook extension of "0" stays a dialled digit, unlike in the directory server's text
  // reply, where it means none.
  EXPECT_EQ(FindStation(stations, "11")->extension, "0");
  EXPECT_EQ(FindStation(stations, "23420"), nullptr) << "numbers are matched whole";
}

TEST(PhonebookTest, BadLinesAreNamedAndChangeNothing) {
  // The second text shows that skipped lines count in the line number and that too many fields are
  // refused like too few. Ports 0 and 65536 lie just outside the range.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"123 host", "line 1: a station is NUMBER HOST PORT [EXTENSION]"},
      {"# ok\n123 host 1 2 3", "line 2: a station is NUMBER HOST PORT [EXTENSION]"},
      {"12a host 134", "line 1: the number is digits only"},
      {"123 host 0", "line 1: the port is a number from 1 to 65535"},
      {"123 host 65536", "line 1: the port is a number from 1 to 65535"},
      {"123 host 13x", "line 1: the port is a number from 1 to 65535"},
      {"123 host 134 123", "line 1: the extension is one or two digits"},
      {"123 host 134 x", "line 1: the extension is one or two digits"},
  };
  for (const Case& c : cases) {
    // One entry is there beforehand, so a size of 1 afterwards rules out both a cleared list and
    // an appended station.
    std::vector<Station> stations = {Station{"1", "h", 1, ""}};
    pc::Status read = ParsePhonebook(c.text, &stations);
    EXPECT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.ToString(), c.error) << c.text;
    EXPECT_EQ(stations.size(), 1u) << c.text;
  }
}

TEST(DirectoryTest, QueryAndReplies) {
  EXPECT_EQ(DirectoryQuery("234200"), "q234200\r\n");
  const std::string found = "ok\r\n234200\r\nSmith, Town T100\r\n1\r\ntelex.example.org\r\n134\r\n11\r\n+++\r\n";
  Station station;
  // The line end after "+++" completes the reply; there is no wait for the server to close.
  EXPECT_EQ(ParseDirectoryReply(found, false, &station), DirectoryAnswer::kFound);
  EXPECT_EQ(station.number, "234200");
  EXPECT_EQ(station.host, "telex.example.org");
  EXPECT_EQ(station.port, 134);
  EXPECT_EQ(station.extension, "11");

  // Taking 2 from the size of `found` drops the last CR LF: a bare "+++" is incomplete while its
  // line may go on, and accepted once the connection is closed. "fail" with its line end decides
  // at once, without the reason.
  struct Case {
    std::string reply;
    bool closed;
    DirectoryAnswer answer;
  } cases[] = {
      {"", false, DirectoryAnswer::kIncomplete},
      {"", true, DirectoryAnswer::kMalformed},
      {"ok\n234200\nSmith\n", false, DirectoryAnswer::kIncomplete},
      {"ok\n234200\nSmith\n", true, DirectoryAnswer::kMalformed},
      {found.substr(0, found.size() - 2), false, DirectoryAnswer::kIncomplete},
      {found.substr(0, found.size() - 2), true, DirectoryAnswer::kFound},
      {"fail\r\nunknown\r\n", true, DirectoryAnswer::kNotFound},
      {"fail\n", false, DirectoryAnswer::kNotFound},
      {"ok\n1\nn\n0\nh\n1\n0\n+++\n", false, DirectoryAnswer::kNotFound},
      {"ok\n1\nn\n3\nh\n1\n0\n+++\n", false, DirectoryAnswer::kNotBaudot},
      {"ok\n1\nn\n4\nh\n1\n0\n+++\n", false, DirectoryAnswer::kNotBaudot},
      {"ok\n1\nn\n6\nh\n1\n0\n+++\n", false, DirectoryAnswer::kNotBaudot},
      {"ok\n1\nn\n2\n10.0.0.1\n1\n0\n+++\n", false, DirectoryAnswer::kFound},
      {"ok\n1\nn\n5\nh\n1\n0\n+++\n", false, DirectoryAnswer::kFound},
      {"ok\n1\nn\n7\nh\n1\n0\n+++\n", false, DirectoryAnswer::kMalformed},
      {"ok\n1\nn\n1\nh\n0\n0\n+++\n", false, DirectoryAnswer::kMalformed},
      {"ok\n1\nn\n1\nh\n1\n123\n+++\n", false, DirectoryAnswer::kMalformed},
      {"ok\n1\nn\n1\n\n1\n0\n+++\n", false, DirectoryAnswer::kMalformed},
      {"ok\n1\nn\n1\nh\n1\n0\nxxx\n", false, DirectoryAnswer::kMalformed},
      {"hello\n", false, DirectoryAnswer::kMalformed},
  };
  for (const Case& c : cases) {
    Station got;
    EXPECT_EQ(ParseDirectoryReply(c.reply, c.closed, &got), c.answer) << c.reply << " closed " << c.closed;
  }
  // `station` still holds extension "11" from the first reply, so the parser must overwrite it.
  ASSERT_EQ(ParseDirectoryReply("ok\n1\nn\n5\nh\n1\n0\n+++\n", false, &station), DirectoryAnswer::kFound);
  EXPECT_EQ(station.extension, "") << "extension 0 is none";
}

// The binary messages, byte by byte as the network's servers send and take them.
TEST(ItelexDirectoryTest, BinaryQueryUpdateAndTheirAnswers) {
  uint32_t number = 0;
  ASSERT_TRUE(DirectoryNumber("71234", &number));
  // 71234 is 0x00011642, lowest byte first 42 16 01 00. The explicit length 7 is needed because
  // the literal contains a NUL, at which the string would otherwise end.
  EXPECT_EQ(PeerQuery(number), std::string("\x03\x05\x42\x16\x01\x00\x01", 7));
  // Port 2342 is 0x0926 and goes out as 26 09.
  EXPECT_EQ(ClientUpdate(number, 0x1234, 2342), std::string("\x01\x08\x42\x16\x01\x00\x34\x12\x26\x09", 10));
  // 4294967296 is one more than 32 bits hold; cut to size it would pass as 0.
  for (const char* bad : {"", "12a", "4294967296", "12345678901"}) EXPECT_FALSE(DirectoryNumber(bad, &number)) << bad;
  ASSERT_TRUE(DirectoryNumber("4294967295", &number));

  // A reply written out by hand: 71234 "PEER", type 1 at telex.example.org
  // port 134 extension 11.
  std::string data(100, '\0');
  data.replace(0, 4, std::string("\x42\x16\x01\x00", 4));
  data.replace(4, 4, "PEER");
  // Number 4, name 40 and flags 2 put the type at 46; the host follows at 47, the address at 47 +
  // 40 = 87, the port at 91, the extension at 93.
  data[46] = 1;
  data.replace(47, 17, "telex.example.org");
  // Type 1 must prefer the host name to this address; the rows below with type 2 or 5 expect the
  // address.
  data.replace(87, 4, std::string("\x7f\x00\x00\x01", 4));
  data.replace(91, 2, std::string("\x86\x00", 2));
  data[93] = 11;
  const std::string reply = std::string("\x05\x64", 2) + data;
  Station station;
  ASSERT_EQ(ParsePeerAnswer(reply, false, &station), DirectoryAnswer::kFound);
  EXPECT_EQ(station.number, "71234");
  EXPECT_EQ(station.host, "telex.example.org");
  EXPECT_EQ(station.port, 134);
  EXPECT_EQ(station.extension, "11");
  // The same bytes through the structure.
  PeerReply peer;
  std::memcpy(&peer, data.data(), sizeof peer);
  EXPECT_EQ(PeerReplyMessage(peer), reply);

  // Patches the good reply at an offset within its data; the 2 steps over the type and length
  // bytes.
  auto with = [&](size_t at, const std::string& bytes) {
    std::string changed = reply;
    changed.replace(2 + at, bytes.size(), bytes);
    return changed;
  };
  // Length 0x63 is 99, one byte short of the structure. Forty h fill the host field without a NUL,
  // so reading must stop at the field's end and not run into the address. "a b" leaves a blank
  // inside the host name. Extension 0xC8 is 200, above the highest code, 110.
  struct Case {
    std::string reply;
    bool closed;
    DirectoryAnswer answer;
    const char* host;  // when found
  } cases[] = {
      {reply.substr(0, 50), false, DirectoryAnswer::kIncomplete, ""},
      {reply.substr(0, 50), true, DirectoryAnswer::kMalformed, ""},
      {std::string("\x04\x00", 2), false, DirectoryAnswer::kNotFound, ""},
      {std::string("\x04", 1), true, DirectoryAnswer::kNotFound, ""},
      {"", true, DirectoryAnswer::kMalformed, ""},
      {"ok\r\n", false, DirectoryAnswer::kMalformed, ""},
      {std::string("\x05\x63", 2) + data.substr(0, 99), false, DirectoryAnswer::kMalformed, ""},
      {with(46, std::string(1, '\x02')), false, DirectoryAnswer::kFound, "127.0.0.1"},
      {with(46, std::string(1, '\x05')), false, DirectoryAnswer::kFound, "127.0.0.1"},
      {with(46, std::string(1, '\x00')), false, DirectoryAnswer::kNotFound, ""},
      {with(46, std::string(1, '\x03')), false, DirectoryAnswer::kNotBaudot, ""},
      {with(46, std::string(1, '\x06')), false, DirectoryAnswer::kNotBaudot, ""},
      {with(46, std::string(1, '\x07')), false, DirectoryAnswer::kMalformed, ""},
      {with(47, std::string(40, 'h')), false, DirectoryAnswer::kFound, "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"},
      {with(47, std::string(40, '\0')), false, DirectoryAnswer::kMalformed, ""},
      {with(47, "a b"), false, DirectoryAnswer::kMalformed, ""},
      {with(91, std::string("\x00\x00", 2)), false, DirectoryAnswer::kMalformed, ""},
      {with(93, std::string(1, '\xC8')), false, DirectoryAnswer::kMalformed, ""},
  };
  for (const Case& c : cases) {
    Station got;
    DirectoryAnswer answer = ParsePeerAnswer(c.reply, c.closed, &got);
    // The replies are binary, so a failure names the row's index instead.
    EXPECT_EQ(answer, c.answer) << &c - cases;
    if (answer == DirectoryAnswer::kFound) {
      EXPECT_EQ(got.host, c.host) << &c - cases;
    }
  }

  std::string address;
  EXPECT_EQ(ParseAddressConfirm(std::string("\x02\x04\xC0\x00\x02\x07", 6), false, &address), ConfirmAnswer::kConfirmed);
  EXPECT_EQ(address, "192.0.2.7");
  // A confirmation cut short is incomplete while more can come, and refused once the connection is
  // closed.
  EXPECT_EQ(ParseAddressConfirm(std::string("\x02\x04\xC0", 3), false, &address), ConfirmAnswer::kIncomplete);
  EXPECT_EQ(ParseAddressConfirm(std::string("\x02\x04\xC0", 3), true, &address), ConfirmAnswer::kRefused);
  EXPECT_EQ(ParseAddressConfirm(std::string("\x03\x00", 2), false, &address), ConfirmAnswer::kRefused);
}

}  // namespace
}  // namespace itelex
