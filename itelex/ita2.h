// The teleprinter code ITA2 (International Telegraph Alphabet No. 2): five
// steps per character, a letters case and a figures case switched by the
// LTRS and FIGS characters.
//
// A code here is the character's five steps as a number, step 1 (the first
// step after the start step on the line) in bit 0 and step 5 in bit 4: "E"
// (only step 1 marking) is 0x01, "A" (steps 1 and 2) is 0x03. The figures
// case is the international one: D is "who are you" (WRU), J the bell, S the
// apostrophe; F, G and H have no international figure. The i-Telex wire
// carries each code in the other bit order (itelex_packet.h turns them).
#pragma once

#include <cstdint>
#include <string>

namespace ita2 {

constexpr uint8_t kNull = 0x00;
constexpr uint8_t kLf = 0x02;
constexpr uint8_t kSpace = 0x04;
constexpr uint8_t kCr = 0x08;
constexpr uint8_t kWru = 0x09;   // figures case
constexpr uint8_t kBell = 0x0B;  // figures case
constexpr uint8_t kFigs = 0x1B;
constexpr uint8_t kLtrs = 0x1F;

// What a text character that has no ITA2 form is sent as.
constexpr char kReplacement = '?';

enum class Shift { kUnknown, kLetters, kFigures };

// The ITA2 form of a text character: its code and the case it needs
// (kUnknown for CR, LF and space, which print in either). Small letters take
// the form of capitals, BEL (0x07) is the bell. False when `ch` has none.
bool FormOf(char ch, uint8_t* code, Shift* shift);

// Text to codes, keeping track of the case the receiving printer is in.
class Encoder {
 public:
  // Appends the codes for `ch` to *codes: LTRS or FIGS first when the case
  // must change (or is not known), then the character; a character without
  // an ITA2 form is sent as kReplacement.
  void Put(char ch, std::string* codes);
  // Appends "who are you" (FIGS when needed, then D).
  void PutWru(std::string* codes);
  // The printer's case is not known any more (it printed what someone else
  // sent): the next character that needs a case sends its shift.
  void Forget() { shift_ = Shift::kUnknown; }
  Shift shift() const { return shift_; }

 private:
  void Need(Shift shift, std::string* codes);
  Shift shift_ = Shift::kUnknown;
};

// Codes to text, following LTRS and FIGS. Starts in the letters case.
class Decoder {
 public:
  enum class Kind {
    kNothing,    // a shift, the null code, or a value above 0x1F
    kCharacter,  // ch holds it (CR and LF as 0x0D and 0x0A)
    kWru,        // "who are you"
    kBell,
  };
  struct Result {
    Kind kind = Kind::kNothing;
    char ch = 0;
  };
  // The meaning of one code. A figure the international case leaves unused
  // (F, G, H) reads as kReplacement.
  Result Take(uint8_t code);
  void SetShift(Shift shift) { shift_ = shift; }
  Shift shift() const { return shift_; }

 private:
  Shift shift_ = Shift::kLetters;
};

}  // namespace ita2
