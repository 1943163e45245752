#include "gateway/pc/console_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace gateway {
namespace {

TEST(WholeLinesTest, ALineThatACarriageReturnOverwritesIsShownInItsFinalStateOnce) {
  struct Case {
    const char* name;
    std::string output;
    std::string lines;
  };
  const Case cases[] = {
      {"plain lines", "one\ntwo\n", "one\ntwo\n"},
      {"DOS line ends", "one\r\ntwo\r\n", "one\ntwo\n"},
      {"a progress line overwritten by the next line",
       "KAVLOMAR - Incoming telexes       \rKAVLOMAR - Outgoing telexes       \rKAVLOMAR - Done                   \n",
       "KAVLOMAR - Done\n"},
      {"a shorter text keeps the end of the longer one it overwrites", "abcdef\rXY\n", "XYcdef\n"},
      {"a line cleared with blanks, then written", "Sending telex\r              \rSent\r\n", "Sent\n"},
      {"the padding blanks at the end are left out", "KAVLOMAR - Run   \n", "KAVLOMAR - Run\n"},
      {"a backspace goes back one column", "ab\bc\n", "ac\n"},
      {"empty lines stay", "\n\nx\n", "\n\nx\n"},
  };
  for (const Case& c : cases) {
    WholeLines lines;
    EXPECT_EQ(lines.Feed(c.output) + lines.Finish(), c.lines) << c.name;
  }
}

// Output comes in pieces of any size; the lines do not depend on where they
// are cut, and a line still under way comes out at the end, once.
TEST(WholeLinesTest, PiecesAndTheLineUnderWayAtTheEnd) {
  const std::string output = "KAVLOMAR - Preparing    \rKAVLOMAR - Sending to 123456\r";
  for (size_t cut = 0; cut <= output.size(); ++cut) {
    WholeLines lines;
    std::string shown = lines.Feed(output.substr(0, cut));
    shown += lines.Feed(output.substr(cut));
    EXPECT_EQ(shown, "") << "nothing is final before the end; cut at " << cut;
    EXPECT_EQ(lines.Finish(), "KAVLOMAR - Sending to 123456\n") << cut;
    EXPECT_EQ(lines.Finish(), "") << "once";
  }
  // Output without any line end does not pile up without bound.
  WholeLines endless;
  std::string shown = endless.Feed(std::string(kMostLineBytes + 10, 'x'));
  EXPECT_EQ(shown, std::string(kMostLineBytes, 'x') + "\n");
  EXPECT_EQ(endless.Finish(), std::string(10, 'x') + "\n");

  WholeLines lines;
  EXPECT_EQ(lines.Feed("text\r    \r"), "");
  EXPECT_EQ(lines.Finish(), "") << "a line left blank shows nothing";
  EXPECT_EQ(lines.Feed("next\n"), "next\n") << "the next line starts afresh";
}

}  // namespace
}  // namespace gateway
