/*
 * Checks the ITA2 encoder and decoder against code strings and against each other. Encode, Codes
 * and Decode turn both directions into string comparisons. The one-argument Encode and Decode
 * start with a fresh Encoder or Decoder, so the case left by one expectation does not reach the
 * next; a test that needs the case to carry over passes its own Encoder. The first test compares
 * the rows of a table with the codec, and the later ones cover shifts, controls, unknown
 * characters and stray codes.
 */
#include "itelex/ita2.h"

#include <gtest/gtest.h>

#include <string>

namespace ita2 {
namespace {

// The case stays in the caller's encoder, so a second call writes a shift only where the case
// differs from the end of the first.
std::string Encode(const std::string& text, Encoder* encoder) {
  std::string codes;
  for (char c : text) encoder->Put(c, &codes);
  return codes;
}

std::string Encode(const std::string& text) {
  Encoder encoder;
  return Encode(text, &encoder);
}

std::string Codes(std::initializer_list<int> values) {
  std::string codes;
  for (int v : values) codes.push_back(static_cast<char>(v));
  return codes;
}

// WRU and the bell have no character of their own, so they get visible marks. Other results, such
// as shifts, add nothing to the text.
std::string Decode(const std::string& codes) {
  Decoder decoder;
  std::string text;
  for (char c : codes) {
    Decoder::Result r = decoder.Take(static_cast<uint8_t>(c));
    if (r.kind == Decoder::Kind::kCharacter) text += r.ch;
    if (r.kind == Decoder::Kind::kWru) text += "<WRU>";
    if (r.kind == Decoder::Kind::kBell) text += "<BELL>";
  }
  return text;
}

// The code table as the community's ITA2 page writes it, steps 5 4 3 . 2 1
// (step 1 rightmost, the first step on the line), letters case, figures
// case; written out here by hand, independently of the codec's own table.
struct Row {
  const char* steps;
  char letter;
  const char* figure;  // "WRU", "BELL", "" for none, else the character
};
constexpr Row kTable[] = {
    {"000.01", 'E', "3"}, {"000.11", 'A', "-"}, {"001.01", 'S', "'"},  {"001.10", 'I', "8"},
    {"001.11", 'U', "7"}, {"010.01", 'D', "WRU"}, {"010.10", 'R', "4"}, {"010.11", 'J', "BELL"},
    {"011.00", 'N', ","}, {"011.01", 'F', ""},  {"011.10", 'C', ":"},  {"011.11", 'K', "("},
    {"100.00", 'T', "5"}, {"100.01", 'Z', "+"}, {"100.10", 'L', ")"},  {"100.11", 'W', "2"},
    {"101.00", 'H', ""},  {"101.01", 'Y', "6"}, {"101.10", 'P', "0"},  {"101.11", 'Q', "1"},
    {"110.00", 'O', "9"}, {"110.01", 'B', "?"}, {"110.10", 'G', ""},   {"111.00", 'M', "."},
    {"111.01", 'X', "/"}, {"111.10", 'V', "="},
};

// Reads the digits as a binary number, highest first, and skips the dot: "010.01" runs 0, 1, 2, 4,
// 9, the code of D.
uint8_t FromSteps(const char* steps) {
  uint8_t value = 0;
  for (const char* p = steps; *p != '\0'; ++p) {
    if (*p == '.') continue;
    value = static_cast<uint8_t>(value * 2 + (*p == '1' ? 1 : 0));
  }
  return value;
}

TEST(Ita2Test, EveryCharacterHasTheCodeOfTheTable) {
  for (const Row& row : kTable) {
    uint8_t code = FromSteps(row.steps);
    uint8_t got = 0;
    Shift shift = Shift::kUnknown;
    ASSERT_TRUE(FormOf(row.letter, &got, &shift)) << row.letter;
    EXPECT_EQ(got, code) << row.letter << " " << row.steps;
    EXPECT_EQ(shift, Shift::kLetters) << row.letter;
    std::string figure = row.figure;
    // WRU, BELL and the empty entry name no single character, so FormOf is not asked about them
    // here.
    if (figure.size() == 1) {
      ASSERT_TRUE(FormOf(figure[0], &got, &shift)) << figure;
      EXPECT_EQ(got, code) << figure << " " << row.steps;
      EXPECT_EQ(shift, Shift::kFigures) << figure;
    }
    // Read back in either case.
    EXPECT_EQ(Decode(Codes({kLtrs, code})), std::string(1, row.letter)) << row.steps;
    std::string read = Decode(Codes({kFigs, code}));
    if (figure == "WRU" || figure == "BELL") {
      EXPECT_EQ(read, "<" + figure + ">") << row.steps;
    } else {
      // A code without a figure reads as kReplacement, so it still leaves a mark in the text.
      EXPECT_EQ(read, figure.empty() ? std::string(1, kReplacement) : figure) << row.steps;
    }
  }
  // The controls of both cases and the shifts themselves.
  EXPECT_EQ(FromSteps("000.10"), kLf);
  EXPECT_EQ(FromSteps("001.00"), kSpace);
  EXPECT_EQ(FromSteps("010.00"), kCr);
  EXPECT_EQ(FromSteps("110.11"), kFigs);
  EXPECT_EQ(FromSteps("111.11"), kLtrs);
}

TEST(Ita2Test, ShiftsAreSentOnlyWhenTheCaseChanges) {
  // The first character always says its case: the printer's is not known.
  EXPECT_EQ(Encode("AB"), Codes({kLtrs, 0x03, 0x19}));
  EXPECT_EQ(Encode("12"), Codes({kFigs, 0x17, 0x13}));
  EXPECT_EQ(Encode("A1A"), Codes({kLtrs, 0x03, kFigs, 0x17, kLtrs, 0x03}));
  // Space, CR and LF print in either case and change nothing.
  EXPECT_EQ(Encode("1 2\r\n3"), Codes({kFigs, 0x17, kSpace, 0x13, kCr, kLf, 0x01}));
  EXPECT_EQ(Encode(" \r\n"), Codes({kSpace, kCr, kLf}));
  // Small letters are sent as capitals.
  EXPECT_EQ(Encode("ok"), Encode("OK"));

  Encoder encoder;
  // Leaves the encoder in letters; without the Forget below, B would come out as 0x19 alone.
  Encode("A", &encoder);
  encoder.Forget();
  EXPECT_EQ(Encode("B", &encoder), Codes({kLtrs, 0x19})) << "after Forget the case is said again";
}

TEST(Ita2Test, FiguresRowIsTheTopRowOfLetters) {
  // Both strings differ in the leading shift alone, so swapping that one code makes them equal.
  EXPECT_EQ(Encode("1234567890"), Encode("QWERTYUIOP").replace(0, 1, 1, static_cast<char>(kFigs)));
  EXPECT_EQ(Decode(Codes({kFigs}) + Encode("QWERTYUIOP").substr(1)), "1234567890");
  EXPECT_EQ(Decode(Encode("-?:(),.'/=+")), "-?:(),.'/=+");
}

TEST(Ita2Test, ControlsWruAndBell) {
  Encoder encoder;
  std::string codes;
  encoder.PutWru(&codes);
  EXPECT_EQ(codes, Codes({kFigs, kWru}));
  EXPECT_EQ(Encode("\a"), Codes({kFigs, kBell}));
  EXPECT_EQ(Encode("A\a"), Codes({kLtrs, 0x03, kFigs, kBell}));
  EXPECT_EQ(Decode(Codes({kFigs, kWru, kBell, kCr, kLf})), "<WRU><BELL>\r\n");
  // In the letters case the same codes are D and J.
  EXPECT_EQ(Decode(Codes({kWru, kBell})), "DJ");
}

TEST(Ita2Test, CharactersWithoutFormBecomeTheReplacement) {
  const std::string replaced = Codes({kFigs, 0x19});  // "?"
  // A zero byte would end this literal early, so it is tested on its own after the loop.
  for (char c : std::string("!\"#$%&*;<>@[]_{}|~\t\x01\x05\x7f\x80")) {
    uint8_t code = 0;
    Shift shift = Shift::kUnknown;
    EXPECT_FALSE(FormOf(c, &code, &shift)) << static_cast<int>(c);
    EXPECT_EQ(Encode(std::string(1, c)), replaced) << static_cast<int>(c);
  }
  EXPECT_EQ(Encode(std::string(1, '\0')), replaced);
}

TEST(Ita2Test, DecoderIgnoresWhatIsNoCharacter) {
  // 0x20 and 0xFF lie outside the five bits of a code; the A behind them shows that they leave the
  // letters case alone.
  EXPECT_EQ(Decode(Codes({kNull, 0x20, 0xFF, 0x03})), "A");
  EXPECT_EQ(Decode(Codes({0x03, kFigs, kFigs, 0x03, kLtrs, kLtrs, 0x03})), "A-A");
}

TEST(Ita2Test, TextSurvivesTheRoundTrip) {
  // Capitals and characters that have a code, since small letters come back as capitals.
  std::string text = "ATTN: JONES\r\nPLEASE SEND 2 BOXES (NO. 4711) TO 12/3.\r\nREGARDS = SMITH +\r\n";
  EXPECT_EQ(Decode(Encode(text)), text);
}

}  // namespace
}  // namespace ita2
