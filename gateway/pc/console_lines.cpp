/*
 * Feed edits one buffered line by column, and Take is the single place that trims it, hands it out
 * and resets all three fields for the next line.
 */
#include "gateway/pc/console_lines.h"

namespace gateway {

std::string WholeLines::Take() {
  std::string line = std::move(line_);
  size_t end = line.find_last_not_of(' ');
  line.resize(end == std::string::npos ? 0 : end + 1);
  // A moved-from string has unspecified content, so it is cleared explicitly.
  line_.clear();
  column_ = 0;
  begun_ = false;
  return line;
}

std::string WholeLines::Feed(std::string_view bytes) {
  std::string lines;
  for (char c : bytes) {
    switch (c) {
      case '\n':
        lines += Take();
        lines += '\n';
        break;
      case '\r':
        column_ = 0;
        begun_ = true;
        break;
      case '\b':
        if (column_ > 0) --column_;
        begun_ = true;
        break;
      default:
        // Tests the column, not the length, so a full line can still be overwritten after a
        // carriage return.
        if (column_ >= kMostLineBytes) {
          lines += Take();
          lines += '\n';
        }
        if (column_ < line_.size()) {
          line_[column_] = c;
        } else {
          line_.push_back(c);
        }
        ++column_;
        begun_ = true;
    }
  }
  return lines;
}

std::string WholeLines::Finish() {
  if (!begun_) return "";
  std::string line = Take();
  return line.empty() ? "" : line + "\n";
}

}  // namespace gateway
