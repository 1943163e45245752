#include "itelex/ita2.h"

namespace ita2 {
namespace {

// Indexed by code. 0: no character in that case; '\a' the bell, '\x05' WRU.
constexpr char kLetters[33] = "\0E\nA SIU\rDRJNFCKTZLWHYPQOBG\0MXV\0";
constexpr char kFigures[33] = "\0" "3\n- '87\r\x05" "4\a,\0:(5+)2\0" "6019?\0\0./=\0";
static_assert(sizeof kLetters == 33 && sizeof kFigures == 33);

}  // namespace

bool FormOf(char ch, uint8_t* code, Shift* shift) {
  if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (ch == '\r' || ch == '\n' || ch == ' ') {
    *code = ch == '\r' ? kCr : ch == '\n' ? kLf : kSpace;
    *shift = Shift::kUnknown;
    return true;
  }
  if (ch == '\0' || ch == '\x05') return false;  // table markers, not characters
  for (uint8_t i = 0; i < 32; ++i) {
    if (i == kFigs || i == kLtrs) continue;
    if (kLetters[i] == ch) {
      *code = i;
      *shift = Shift::kLetters;
      return true;
    }
    if (kFigures[i] == ch) {
      *code = i;
      *shift = Shift::kFigures;
      return true;
    }
  }
  return false;
}

void Encoder::Need(Shift shift, std::string* codes) {
  if (shift == Shift::kUnknown || shift == shift_) return;
  codes->push_back(static_cast<char>(shift == Shift::kLetters ? kLtrs : kFigs));
  shift_ = shift;
}

void Encoder::Put(char ch, std::string* codes) {
  uint8_t code = 0;
  Shift shift = Shift::kUnknown;
  if (!FormOf(ch, &code, &shift)) FormOf(kReplacement, &code, &shift);
  Need(shift, codes);
  codes->push_back(static_cast<char>(code));
}

void Encoder::PutWru(std::string* codes) {
  Need(Shift::kFigures, codes);
  codes->push_back(static_cast<char>(kWru));
}

Decoder::Result Decoder::Take(uint8_t code) {
  Result result;
  if (code > 0x1F || code == kNull) return result;
  if (code == kLtrs || code == kFigs) {
    shift_ = code == kLtrs ? Shift::kLetters : Shift::kFigures;
    return result;
  }
  char ch = shift_ == Shift::kFigures ? kFigures[code] : kLetters[code];
  if (ch == '\x05') {
    result.kind = Kind::kWru;
  } else if (ch == '\a') {
    result.kind = Kind::kBell;
  } else {
    result.kind = Kind::kCharacter;
    result.ch = ch == '\0' ? kReplacement : ch;
  }
  return result;
}

}  // namespace ita2
