#include "server/outgoing/text_chunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/dos/dos_file.h"
#include "testing/server/outgoing_gateway.h"

namespace server {
namespace {

// The pieces that Gets hands out of the file, and those of TextChunks.
std::vector<std::string> ByGets(size_t max_chars) {
  pc::DosFile file;
  EXPECT_TRUE(file.Open("IN.TXT", "r").ok());
  std::vector<std::string> pieces;
  std::vector<char> buffer(max_chars + 1);
  size_t got = 0;
  while ((got = file.Gets(buffer.data(), buffer.size())) > 0) pieces.emplace_back(buffer.data(), got);
  return pieces;
}

std::vector<std::string> ByChunks(size_t max_chars) {
  pc::DosFile file;
  EXPECT_TRUE(file.Open("IN.TXT", "r").ok());
  TextChunks chunks(&file, max_chars);
  std::vector<std::string> pieces;
  for (std::string_view piece = chunks.Next(); !piece.empty(); piece = chunks.Next()) pieces.emplace_back(piece);
  EXPECT_TRUE(chunks.Next().empty());
  EXPECT_FALSE(file.error());
  return pieces;
}

TEST(TextChunksTest, PiecesAreThoseOfGets) {
  OutgoingGateway gateway;
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += std::string(static_cast<size_t>(i % 170), 'x') + "\r\n";
  // A CR LF split by the first large read, and a lone CR there.
  std::string split = std::string(64 * 1024 - 1, 'a') + "\r\nb\r\n";
  std::string lone = std::string(64 * 1024 - 1, 'a') + "\rb\r";
  const std::string cases[] = {
      "",
      "one\r\ntwo\r\n",
      "no line end",
      "lf only\nand\r\n",
      "lone\rcr\r\r\nend\r",
      std::string("nul\0inside\r\n", 13),
      "end mark\x1a" "after\r\n",
      std::string(82, 'q') + "\r\n" + std::string(83, 'r') + "\n" + std::string(81, 's') + "\r\n",
      lines,
      split,
      lone,
  };
  for (const std::string& text : cases) {
    OutgoingGateway::Write("IN.TXT", text);
    for (size_t max_chars : {size_t{1}, size_t{3}, size_t{82}, size_t{499}}) {
      EXPECT_EQ(ByChunks(max_chars), ByGets(max_chars)) << "max " << max_chars << ": " << text.substr(0, 40);
    }
  }
}

}  // namespace
}  // namespace server
