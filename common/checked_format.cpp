#include "common/checked_format.h"

#include <cstring>

namespace common {

FormatArg ArgNumber(int value) {
  return FormatArg{ArgKind::kNumber, static_cast<uint32_t>(value) & 0xFFFFu, {}};
}

FormatArg ArgLong(int32_t value) { return FormatArg{ArgKind::kLong, static_cast<uint32_t>(value), {}}; }

FormatArg ArgText(std::string_view text) {
  return FormatArg{ArgKind::kText, 0, AreaText(text.data(), text.size())};
}

FormatArg ArgLetter(int letter) {
  return FormatArg{ArgKind::kLetter, static_cast<uint32_t>(letter) & 0xFFu, {}};
}

namespace {

struct Conversion {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  int precision = -1;  // -1: none given
  bool is_long = false;
  char letter = '\0';
};

// Reads decimal digits at format[*pos], saturating far above any cap.
int ReadCount(std::string_view format, size_t* pos) {
  int value = 0;
  while (*pos < format.size() && format[*pos] >= '0' && format[*pos] <= '9') {
    if (value < 1'000'000) value = value * 10 + (format[*pos] - '0');
    ++*pos;
  }
  return value;
}

int Capped(int count) { return count > kMaxFieldWidth ? kMaxFieldWidth : count; }

void Pad(std::string* out, size_t length, int width, bool left, const std::string& body) {
  size_t fill = width > 0 && static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
  if (!left) out->append(fill, ' ');
  out->append(body);
  if (left) out->append(fill, ' ');
}

std::string Digits(uint32_t value, unsigned base, bool upper) {
  const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[32] = {};
  size_t count = 0;
  do {
    reversed[count++] = symbols[value % base];
    value /= base;
  } while (value != 0);
  std::string digits;
  while (count > 0) digits.push_back(reversed[--count]);
  return digits;
}

void FormatInteger(std::string* out, const Conversion& conv, uint32_t bits) {
  bool is_signed = conv.letter == 'd' || conv.letter == 'i';
  bool negative = false;
  uint32_t magnitude = 0;
  if (conv.is_long) {
    magnitude = bits;
    if (is_signed && (bits & 0x80000000u) != 0) {
      negative = true;
      magnitude = 0u - bits;
    }
  } else {
    magnitude = bits & 0xFFFFu;
    if (is_signed && (magnitude & 0x8000u) != 0) {
      negative = true;
      magnitude = 0x10000u - magnitude;
    }
  }
  unsigned base = 10;
  if (conv.letter == 'o') base = 8;
  if (conv.letter == 'x' || conv.letter == 'X') base = 16;

  std::string digits;
  if (!(conv.precision == 0 && magnitude == 0)) digits = Digits(magnitude, base, conv.letter == 'X');
  if (conv.precision > 0 && digits.size() < static_cast<size_t>(conv.precision)) {
    digits = std::string(static_cast<size_t>(conv.precision) - digits.size(), '0') + digits;
  }
  std::string prefix;
  if (is_signed) {
    if (negative) prefix = "-";
    else if (conv.plus) prefix = "+";
    else if (conv.space) prefix = " ";
  }
  if (conv.alternate) {
    if (base == 8 && (digits.empty() || digits[0] != '0')) digits = "0" + digits;
    if (base == 16 && magnitude != 0) prefix += conv.letter == 'X' ? "0X" : "0x";
  }
  size_t length = prefix.size() + digits.size();
  if (conv.zero && !conv.left && conv.precision < 0 && static_cast<size_t>(conv.width) > length) {
    digits = std::string(static_cast<size_t>(conv.width) - length, '0') + digits;
  }
  std::string body = prefix + digits;
  Pad(out, body.size(), conv.width, conv.left, body);
}

bool IsNumberKind(ArgKind kind) { return kind == ArgKind::kNumber || kind == ArgKind::kLetter; }

}  // namespace

FormatResult FormatArgs(std::string_view format, std::span<const FormatArg> args) {
  FormatResult result;
  size_t next_arg = 0;
  // The next argument, or nullptr when they are used up.
  auto take = [&]() -> const FormatArg* {
    ++result.conversions;
    if (next_arg >= args.size()) return nullptr;
    return &args[next_arg++];
  };

  size_t pos = 0;
  while (pos < format.size()) {
    char c = format[pos];
    if (c != '%') {
      result.text.push_back(c);
      ++pos;
      continue;
    }
    size_t start = pos++;
    Conversion conv;
    for (bool flags = true; flags && pos < format.size(); ) {
      switch (format[pos]) {
        case '-': conv.left = true; ++pos; break;
        case '+': conv.plus = true; ++pos; break;
        case ' ': conv.space = true; ++pos; break;
        case '#': conv.alternate = true; ++pos; break;
        case '0': conv.zero = true; ++pos; break;
        default: flags = false; break;
      }
    }
    if (pos < format.size() && format[pos] == '*') {
      ++result.mismatches;  // a width argument is never taken
      ++pos;
    } else {
      conv.width = Capped(ReadCount(format, &pos));
    }
    if (pos < format.size() && format[pos] == '.') {
      ++pos;
      if (pos < format.size() && format[pos] == '*') {
        ++result.mismatches;
        ++pos;
      } else {
        conv.precision = ReadCount(format, &pos);
      }
    }
    if (pos < format.size() && (format[pos] == 'h' || format[pos] == 'l')) {
      conv.is_long = format[pos] == 'l';
      ++pos;
    }
    conv.letter = pos < format.size() ? format[pos] : '\0';
    switch (conv.letter) {
      case '%':
        result.text.push_back('%');
        break;
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': {
        conv.precision = conv.precision < 0 ? -1 : Capped(conv.precision);
        const FormatArg* arg = take();
        uint32_t bits = 0;
        bool fits = false;
        if (arg != nullptr && arg->kind != ArgKind::kText) {
          fits = conv.is_long ? arg->kind == ArgKind::kLong : IsNumberKind(arg->kind);
          // A 16-bit argument under %l gets a zero high word: nothing else was given.
          bits = arg->bits;
        }
        if (!fits) ++result.mismatches;
        FormatInteger(&result.text, conv, bits);
        break;
      }
      case 'c': {
        const FormatArg* arg = take();
        std::string body;
        if (arg != nullptr && arg->kind != ArgKind::kText) {
          if (!IsNumberKind(arg->kind)) ++result.mismatches;
          body.push_back(static_cast<char>(arg->bits & 0xFFu));
        } else {
          ++result.mismatches;
        }
        Pad(&result.text, body.size(), conv.width, conv.left, body);
        break;
      }
      case 's': {
        const FormatArg* arg = take();
        std::string_view text;
        if (arg != nullptr && arg->kind == ArgKind::kText) {
          text = arg->text;
        } else {
          ++result.mismatches;
        }
        if (conv.precision >= 0 && text.size() > static_cast<size_t>(conv.precision)) {
          text = text.substr(0, static_cast<size_t>(conv.precision));
        }
        Pad(&result.text, text.size(), conv.width, conv.left, std::string(text));
        break;
      }
      case 'n':
        take();  // its pointer is never written
        ++result.mismatches;
        break;
      default:
        // Unknown conversion or a format cut short: copied as written.
        ++result.mismatches;
        result.text.append(format.substr(start, (conv.letter == '\0' ? pos : pos + 1) - start));
        break;
    }
    if (conv.letter != '\0') ++pos;
  }
  if (next_arg < args.size()) result.mismatches += static_cast<int>(args.size() - next_arg);
  return result;
}

FormatResult FormatChecked(std::string_view format, std::initializer_list<FormatArg> args) {
  return FormatArgs(format, std::span<const FormatArg>(args.begin(), args.size()));
}

}  // namespace common
