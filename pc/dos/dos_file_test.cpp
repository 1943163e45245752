#include "pc/dos/dos_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "pc/host/error.h"
#include "testing/fake_machine.h"

namespace pc {
namespace {

class DosFileTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_.EnterTempDir(); }
  static std::string ReadAll(const char* name, const char* mode) {
    DosFile f;
    EXPECT_TRUE(f.Open(name, mode).ok()) << name;
    std::string text;
    char buf[7];
    size_t n = 0;
    while ((n = f.Read(buf, sizeof buf)) > 0) text.append(buf, n);
    EXPECT_TRUE(f.Close().ok());
    return text;
  }
  FakeMachine fake_;
};

TEST_F(DosFileTest, TextReadTranslatesCrLfAndStopsAtCtrlZ) {
  struct Case {
    std::string raw;
    std::string text;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb\n", "a\rb\n"},           // a lone CR is data
      {"abc\r", "abc\r"},             // CR at the very end
      {"one\x1a two", "one"},         // 0x1A ends the file
      {"x\r\n\x1a\r\n", "x\n"},
      {std::string("n\0ul\r\n", 6), std::string("n\0ul\n", 5)},
      {"\x80\xff\r\n", "\x80\xff\n"},
      // CR LF and the end mark where a read of the host ends.
      {std::string(8191, 'a') + "\r\nb\r\n", std::string(8191, 'a') + "\nb\n"},
      {std::string(8190, 'a') + "\r\r\nb", std::string(8190, 'a') + "\r\nb"},
      {std::string(8191, 'a') + "\x1a\r\n", std::string(8191, 'a')},
  };
  for (const Case& c : cases) {
    FakeMachine::WriteHostFile("t.txt", c.raw);
    EXPECT_EQ(ReadAll("T.TXT", "r"), c.text) << "raw: " << c.raw;
    EXPECT_EQ(ReadAll("t.txt", "rb"), c.raw) << "raw: " << c.raw;
  }
}

TEST_F(DosFileTest, TextWriteTurnsLfIntoCrLf) {
  DosFile f;
  ASSERT_TRUE(f.Open("OUT.TXT", "w").ok());
  EXPECT_TRUE(f.Puts("line 1\nline 2\n").ok());
  EXPECT_TRUE(f.Printf("%s=%d\n", "n", 7).ok());
  EXPECT_TRUE(f.Close().ok());
  EXPECT_EQ(FakeMachine::ReadHostFile("OUT.TXT"), "line 1\r\nline 2\r\nn=7\r\n");

  ASSERT_TRUE(f.Open("OUT.TXT", "ab").ok());
  EXPECT_EQ(f.Write("\n", 1), 1u);
  EXPECT_TRUE(f.Close().ok());
  EXPECT_EQ(FakeMachine::ReadHostFile("OUT.TXT"), "line 1\r\nline 2\r\nn=7\r\n\n");
}

// Lines read in chunks of every size give back the text exactly, wherever
// the reads of the host end.
TEST_F(DosFileTest, LineReadsOfEverySizeGiveTheText) {
  std::string raw;
  std::string text;
  for (int i = 0; raw.size() < 20000; ++i) {
    std::string line(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26));
    const char* ends[] = {"\r\n", "\n", "\r", ""};
    const char* end = ends[i % 4];
    raw += line + end;
    text += line + (std::string(end) == "\r\n" ? "\n" : end);
  }
  FakeMachine::WriteHostFile("LINES.TXT", raw);
  for (size_t size : {2u, 3u, 82u, 500u, 8193u}) {
    DosFile f;
    ASSERT_TRUE(f.Open("LINES.TXT", "r").ok());
    std::string got;
    std::vector<char> buf(size);
    size_t n = 0;
    while ((n = f.Gets(buf.data(), size)) > 0) {
      ASSERT_LT(n, size);
      got.append(buf.data(), n);
    }
    EXPECT_EQ(got, text) << "chunks of " << size;
    EXPECT_TRUE(f.Close().ok());
  }
}

// Mixed line ends over several host reads, the end mark after them; each
// line feed of the text stands for the CR LF of the file.
void MixedLines(std::string* raw, std::string* text) {
  for (int i = 0; raw->size() < 40000; ++i) {
    std::string line(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26));
    const char* ends[] = {"\r\n", "\n", "\r", "", "\r\n\r\n"};
    const char* end = ends[i % 5];
    *raw += line + end;
    std::string translated = end;
    for (size_t at = translated.find("\r\n"); at != std::string::npos; at = translated.find("\r\n", at)) {
      translated.replace(at, 2, "\n");
    }
    *text += line + translated;
  }
  *raw += std::string(3000, '\n') + "\x1a after the mark\r\n";
  *text += std::string(3000, '\n');
}

// Text reads of every size give back the text exactly, wherever the reads
// of the host and the requests end.
TEST_F(DosFileTest, TextReadsOfEverySizeGiveTheText) {
  std::string raw;
  std::string text;
  MixedLines(&raw, &text);
  FakeMachine::WriteHostFile("MIXED.TXT", raw);
  for (size_t size : {1u, 2u, 83u, 8192u, 8193u, 65536u}) {
    DosFile f;
    ASSERT_TRUE(f.Open("MIXED.TXT", "r").ok());
    std::string got;
    std::vector<char> buf(size);
    size_t n = 0;
    while ((n = f.Read(buf.data(), size)) > 0) got.append(buf.data(), n);
    EXPECT_EQ(got, text) << "reads of " << size;
    EXPECT_TRUE(f.eof());
    EXPECT_TRUE(f.Close().ok());
  }
}

// Text writes of every size, through slices that are all line feeds too.
TEST_F(DosFileTest, TextWritesOfEverySizeGiveTheFile) {
  std::string raw;
  std::string text;
  MixedLines(&raw, &text);
  // Each line feed becomes CR LF; a CR of the text stays as it is.
  std::string expected;
  for (char c : text) {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  for (size_t size : {size_t{1}, size_t{83}, size_t{4096}, size_t{9000}, text.size()}) {
    DosFile f;
    ASSERT_TRUE(f.Open("W.TXT", "w").ok());
    for (size_t at = 0; at < text.size(); at += size) {
      size_t piece = std::min(size, text.size() - at);
      ASSERT_EQ(f.Write(text.data() + at, piece), piece);
    }
    EXPECT_TRUE(f.Close().ok());
    EXPECT_EQ(FakeMachine::ReadHostFile("W.TXT"), expected) << "writes of " << size;
  }
}

// Records written one by one past many large blocks (whose writes to the
// host end on block boundaries, the rest kept back) give the file, its
// offsets as written, and a record put back in its place.
TEST_F(DosFileTest, LargeBinaryWritesGiveTheFileAndItsOffsets) {
  constexpr size_t kRecord = 2234;
  constexpr int kRecords = 700;
  std::string expected;
  DosFile f;
  ASSERT_TRUE(f.Open("R.BIN", "wb").ok());
  for (int i = 0; i < kRecords; ++i) {
    std::string record(kRecord, static_cast<char>('A' + i % 26));
    record[0] = static_cast<char>(i);
    expected += record;
    ASSERT_EQ(f.Write(record.data(), record.size()), record.size());
    if (i == 400) {
      int64_t offset = 0;
      ASSERT_TRUE(f.Tell(&offset).ok());
      EXPECT_EQ(offset, static_cast<int64_t>(expected.size()));
    }
  }
  std::string again(kRecord, '#');
  ASSERT_TRUE(f.Seek(static_cast<int64_t>(10 * kRecord), Whence::kSet).ok());
  ASSERT_EQ(f.Write(again.data(), again.size()), again.size());
  expected.replace(10 * kRecord, kRecord, again);
  EXPECT_TRUE(f.Close().ok());
  EXPECT_EQ(FakeMachine::ReadHostFile("R.BIN"), expected);
}

// Pieces of several large blocks go to the host from where they are, the
// rest through the buffer: whatever the mix of sizes, the file holds every
// piece in its order, a seek back rewrites in place, and a failed large
// piece is the stream's failure.
TEST_F(DosFileTest, PiecesOfSeveralBlocksGiveTheFileInAnyMix) {
  constexpr size_t kBlock = 256 * 1024;
  // Small pieces first (the stream's large blocks begin after 256 KiB), then
  // large ones that start inside a block, on a block's start and end within
  // one, with small ones between.
  const std::vector<size_t> sizes = {246,       2234,          300000,    2 * kBlock, 7,        2 * kBlock + 1,
                                     kBlock - 9, 1050000,      2234,      3 * kBlock, 2 * kBlock - 1};
  std::string expected;
  DosFile f;
  ASSERT_TRUE(f.Open("R.BIN", "wb").ok());
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string piece(sizes[i], '\0');
    for (size_t j = 0; j < piece.size(); ++j) piece[j] = static_cast<char>((i * 131 + j * 7 + j / 4099) & 0xFF);
    expected += piece;
    ASSERT_EQ(f.Write(piece.data(), piece.size()), piece.size()) << i;
    int64_t offset = 0;
    ASSERT_TRUE(f.Tell(&offset).ok());
    EXPECT_EQ(offset, static_cast<int64_t>(expected.size())) << i;
  }
  std::string again(3 * kBlock, '#');
  ASSERT_TRUE(f.Seek(1000, Whence::kSet).ok());
  ASSERT_EQ(f.Write(again.data(), again.size()), again.size());
  expected.replace(1000, again.size(), again);
  EXPECT_TRUE(f.Close().ok());
  EXPECT_EQ(FakeMachine::ReadHostFile("R.BIN"), expected);

  ASSERT_TRUE(f.Open("LOST.BIN", "wb").ok());
  std::string first(kBlock + 5, 'a');
  ASSERT_EQ(f.Write(first.data(), first.size()), first.size());
  std::string large(3 * kBlock, 'b');
  fake_.files.FailNth(HostOp::kWrite, 2, ENOSPC);  // the piece's first host write
  EXPECT_EQ(f.Write(large.data(), large.size()), 0u);
  EXPECT_TRUE(f.error());
  EXPECT_EQ(f.Close().error_number(), ENOSPC);
}

TEST_F(DosFileTest, LineReadsKeepTheLimitAndReportNulBytes) {
  FakeMachine::WriteHostFile("L.TXT", std::string("abcdef\r\nx\0y\r\nlast", 17));
  DosFile f;
  ASSERT_TRUE(f.Open("L.TXT", "r").ok());
  char buf[5];
  EXPECT_EQ(f.Gets(buf, sizeof buf), 4u);  // size-1 bytes
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(f.Gets(buf, sizeof buf), 3u);  // the rest, ending after LF
  EXPECT_STREQ(buf, "ef\n");
  EXPECT_EQ(f.Gets(buf, sizeof buf), 4u);  // NUL inside the line is data
  EXPECT_EQ(std::string(buf, 4), std::string("x\0y\n", 4));
  EXPECT_FALSE(f.eof());
  EXPECT_EQ(f.Gets(buf, sizeof buf), 4u);  // last line without a line end
  EXPECT_STREQ(buf, "last");
  EXPECT_EQ(f.Gets(buf, sizeof buf), 0u);
  EXPECT_TRUE(f.eof());
  EXPECT_FALSE(f.error());
  EXPECT_TRUE(f.Close().ok());
}

TEST_F(DosFileTest, SeekTellAndLengthUseRawOffsets) {
  FakeMachine::WriteHostFile("S.TXT", "ab\r\ncd\r\n");
  DosFile f;
  ASSERT_TRUE(f.Open("S.TXT", "r+b").ok());
  int64_t length = 0;
  int64_t offset = 0;
  EXPECT_TRUE(f.Length(&length).ok());
  EXPECT_EQ(length, 8);
  EXPECT_EQ(f.Getc(), 'a');
  EXPECT_TRUE(f.Tell(&offset).ok());
  EXPECT_EQ(offset, 1);
  EXPECT_TRUE(f.Seek(4, Whence::kSet).ok());
  EXPECT_EQ(f.Write("CD", 2), 2u);
  EXPECT_TRUE(f.Tell(&offset).ok());
  EXPECT_EQ(offset, 6);
  EXPECT_TRUE(f.Seek(-1, Whence::kEnd).ok());
  EXPECT_EQ(f.Getc(), '\n');
  EXPECT_EQ(f.Getc(), -1);
  EXPECT_TRUE(f.eof());
  EXPECT_TRUE(f.Seek(0, Whence::kSet).ok());
  EXPECT_FALSE(f.eof());
  EXPECT_TRUE(f.Truncate(3).ok());
  EXPECT_TRUE(f.Length(&length).ok());
  EXPECT_EQ(length, 3);
  EXPECT_TRUE(f.Close().ok());
  EXPECT_EQ(FakeMachine::ReadHostFile("S.TXT"), "ab\r");
}

TEST_F(DosFileTest, ModesRefuseWhatTheyDoNotAllow) {
  DosFile f;
  Status status = f.Open("MISSING", "r");
  EXPECT_EQ(status.error_number(), ENOENT);
  EXPECT_EQ(status.operation(), "open");
  EXPECT_EQ(status.what(), "MISSING");
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(f.Open("X", "q").error_number(), EINVAL);

  ASSERT_TRUE(f.Open("W.BIN", "wb").ok());
  char c = 0;
  EXPECT_EQ(f.Read(&c, 1), 0u);
  EXPECT_TRUE(f.error());
  EXPECT_EQ(f.status().error_number(), EBADF);
  EXPECT_TRUE(f.Close().ok());
  EXPECT_EQ(f.Close().error_number(), EBADF);  // nothing held any more
}

TEST_F(DosFileTest, HostFailuresAreTheStatusAndTheStreamError) {
  FakeMachine::WriteHostFile("R.BIN", "0123456789");
  fake_.files.FailNth(HostOp::kRead, 1, EIO);
  DosFile f;
  ASSERT_TRUE(f.Open("R.BIN", "rb").ok());
  char buf[4];
  EXPECT_EQ(f.Read(buf, 4), 0u);
  EXPECT_TRUE(f.error());
  EXPECT_EQ(f.status().error_number(), EIO);
  EXPECT_EQ(f.status().what(), "R.BIN");
  EXPECT_TRUE(f.Close().ok());

  ASSERT_TRUE(f.Open("FULL.BIN", "wb").ok());
  EXPECT_EQ(f.Write("abc", 3), 3u);  // buffered
  fake_.files.FailNth(HostOp::kWrite, 1, ENOSPC);
  EXPECT_EQ(f.Close().error_number(), ENOSPC);  // the buffered data could not be written
  EXPECT_EQ(FakeMachine::ReadHostFile("FULL.BIN"), "");

  // A write that failed on its way to the host is reported again at close.
  ASSERT_TRUE(f.Open("LOST.BIN", "wb").ok());
  std::string big(20000, 'x');
  fake_.files.FailNth(HostOp::kWrite, 1, EIO);
  EXPECT_EQ(f.Write(big.data(), big.size()), 0u);
  EXPECT_EQ(f.Write("y", 1), 1u);
  EXPECT_EQ(f.Close().error_number(), EIO);
  EXPECT_EQ(ErrorText(ENOSPC), "No space left on device");
}

TEST_F(DosFileTest, AHandleClosesItselfAndMovesItsFile) {
  {
    DosFile f;
    ASSERT_TRUE(f.Open("KEEP.TXT", "w").ok());
    EXPECT_TRUE(f.Puts("kept\n").ok());  // buffered until the handle goes
    DosFile moved = std::move(f);
    EXPECT_FALSE(f.is_open());
    EXPECT_TRUE(moved.is_open());
    EXPECT_EQ(FakeMachine::ReadHostFile("KEEP.TXT"), "");
  }
  EXPECT_EQ(FakeMachine::ReadHostFile("KEEP.TXT"), "kept\r\n");

  // Taking another file closes the one held.
  DosFile a;
  DosFile b;
  ASSERT_TRUE(a.Open("A.TXT", "w").ok());
  ASSERT_TRUE(b.Open("B.TXT", "w").ok());
  EXPECT_TRUE(a.Puts("a").ok());
  a = std::move(b);
  EXPECT_EQ(FakeMachine::ReadHostFile("A.TXT"), "a");
  EXPECT_TRUE(a.Close().ok());
}

TEST_F(DosFileTest, CloseAfterGivesTheLastFailure) {
  FakeMachine::WriteHostFile("R.TXT", "text\r\n");
  DosFile f;
  ASSERT_TRUE(f.Open("R.TXT", "r").ok());
  fake_.files.FailNth(HostOp::kRead, 1, EIO);
  char buf[8];
  EXPECT_EQ(f.Gets(buf, sizeof buf), 0u);
  EXPECT_EQ(CloseAfterReading(f).error_number(), EIO);  // the read's failure

  ASSERT_TRUE(f.Open("R.TXT", "r").ok());
  EXPECT_EQ(f.Gets(buf, sizeof buf), 5u);
  fake_.files.FailNth(HostOp::kClose, 1, EBADF);
  EXPECT_EQ(CloseAfter(f, Status::Error(EIO, "read", "R.TXT")).error_number(), EBADF);  // the close's
  EXPECT_FALSE(f.is_open());
}

// Data lost at a flush is lost for the close too: a writer that looks only
// at the close still learns of it.
TEST_F(DosFileTest, CloseAfterAFailedFlushFails) {
  DosFile f;
  ASSERT_TRUE(f.Open("FULL.BIN", "wb").ok());
  fake_.files.FailNth(HostOp::kWrite, 1, ENOSPC);
  EXPECT_EQ(f.Write("abc", 3), 3u);
  EXPECT_EQ(f.Flush().error_number(), ENOSPC);
  EXPECT_EQ(f.Close().error_number(), ENOSPC);
}

}  // namespace
}  // namespace pc

namespace pc {
namespace {

TEST(DosCopyFileTest, CopiesWholeAndLeavesNothingOnAFailure) {
  FakeMachine fake;
  fake.EnterTempDir();
  std::string bytes(20000, 'x');
  bytes += std::string("\r\n\x1a\0end", 7);
  FakeMachine::WriteHostFile("FROM.BIN", bytes);
  FakeMachine::WriteHostFile("TO.BIN", "old");
  ASSERT_TRUE(DosCopyFile("from.bin", "to.bin").ok());
  EXPECT_EQ(FakeMachine::ReadHostFile("TO.BIN"), bytes);

  // The failure names the file that failed.
  struct Case {
    HostOp op;
    int error;
    const char* failed;
  } cases[] = {{HostOp::kOpen, ENOENT, "MISSING"}, {HostOp::kWrite, ENOSPC, "NEW.BIN"},
               {HostOp::kRead, EIO, "FROM.BIN"}};
  for (const Case& c : cases) {
    std::string from = c.op == HostOp::kOpen ? "MISSING" : "FROM.BIN";
    if (c.op != HostOp::kOpen) fake.files.FailNth(c.op, 2, c.error);
    Status status = DosCopyFile(from, "NEW.BIN");
    EXPECT_EQ(status.error_number(), c.error) << c.failed;
    EXPECT_EQ(status.what(), c.failed);
    EXPECT_FALSE(FakeMachine::HostFileExists("NEW.BIN")) << c.failed;
  }
}

}  // namespace
}  // namespace pc
