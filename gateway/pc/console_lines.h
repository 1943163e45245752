// A program's console output as whole lines, for a log or a pipe. The
// programs write progress lines that end with a carriage return, so that the
// next line overwrites them on a terminal; in a log they would run together.
// WholeLines keeps the line under way as a terminal shows it (a carriage
// return goes back to its start, a backspace one column back, what follows
// overwrites) and hands it out once, in its final state, when a line feed
// ends it. Blanks at the end of a line, which a terminal does not show
// either, are left out. A line that grows to kMostLineBytes without a line
// feed is handed out as it stands, and the rest starts a new line.
#pragma once

#include <string>
#include <string_view>

namespace gateway {

constexpr size_t kMostLineBytes = 16 * 1024;

class WholeLines {
 public:
  // Takes the next bytes of the output; returns the lines they ended, each
  // with its line feed (empty when none).
  std::string Feed(std::string_view bytes);
  // The line under way in its final state with a line feed, or "" when
  // nothing is shown on it; the next Feed starts a new line.
  std::string Finish();

 private:
  std::string Take();

  std::string line_;
  size_t column_ = 0;
  bool begun_ = false;  // something was written since the last line feed
};

}  // namespace gateway
