// The gateway's batch loop: as much of a DOS batch interpreter as "GWY.BAT"
// needs. Labels (":name"), "goto name", "rem", "echo" (with "echo on",
// "echo off", "echo." and a leading "@" that keeps a line from being
// echoed), "cd" (also "chdir"), and program lines: a program's name and its
// arguments. Words are matched without regard to case. A line that cannot
// be run is reported with its line number and the loop goes on with the
// next line.
//
// The interpreter runs the programs and learns when to stop through a
// BatchHost, so that the loop itself runs in a test without any program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pc/host/status.h"

namespace gateway {

enum class BatchKind {
  kNothing,    // an empty line
  kLabel,      // ":name"; text = name
  kRem,        // "rem ..."
  kEcho,       // "echo text"; text = what to print ("echo." prints an empty line)
  kEchoOn,     // "echo on"
  kEchoOff,    // "echo off"
  kEchoState,  // "echo" alone: tells whether echo is on
  kGoto,       // "goto name"; text = name (one leading ":" dropped), may be empty
  kCd,         // "cd dir"; text = the DOS directory, empty: show the current one
  kProgram,    // text = the program's name, args = its arguments
};

struct BatchStatement {
  BatchKind kind = BatchKind::kNothing;
  bool quiet = false;  // the line began with "@": it is not echoed
  std::string text;
  std::vector<std::string> args;
};

// Parses one line of a batch file (without its line end).
BatchStatement ParseBatchLine(std::string_view line);

// Splits a command tail into arguments as the C runtime does: blanks and
// tabs separate them, double quotes group blanks into one and are removed.
std::vector<std::string> SplitArguments(std::string_view tail);

// Reads the batch file `dos_path` as text, one string per line without its
// line end (a 0x1A byte ends the file). On a failure `lines` is empty.
pc::Status ReadBatchFile(std::string_view dos_path, std::vector<std::string>* lines);

// What the loop does next.
enum class Flow {
  kGoOn,   // go on with the next line
  kStop,   // stop the loop (its turns are done, its time is up, or it was told to stop)
  kReset,  // the PC resets: the loop starts again from the top of the file
};

class BatchHost {
 public:
  virtual ~BatchHost() = default;
  // Runs the program `name` with `args` to its end. kGoOn when it ran or
  // could not be run (then `*problem` says why, for the report of its
  // line); kStop or kReset when the loop must stop or the PC reset while the
  // program ran (the host has ended it).
  virtual Flow RunProgram(const std::string& name, const std::vector<std::string>& args, std::string* problem) = 0;
  // Asked before every line.
  virtual Flow BeforeLine() = 0;
  // A turn of the loop has ended: a goto jumps back to a label at or before
  // its own line. `turns` counts the turns ended so far, this one included.
  // kGoOn makes the jump.
  virtual Flow EndOfTurn(int turns) = 0;
};

// Runs `lines` from the top with echo on, as one boot of the PC runs the
// batch file named `file_name` (that name is used in reports). `*turns`
// counts on from its value. Returns kGoOn when the file ran past its last
// line, or the kStop or kReset that ended it.
Flow RunBatch(const std::vector<std::string>& lines, std::string_view file_name, BatchHost* host, int* turns);

}  // namespace gateway
