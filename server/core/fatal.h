// The server's two fatal exits, for what must not fail on the main road.
// Each prints one console line from the catalogue, beeps once (500 Hz,
// 200 ms) and ends the process without any clean-up. `location` names the
// calling place (fatal_locations.h). A step that fails hands a Fatal up (a
// TelexStep where it answers a TelexStatus); the pass, or main, takes the
// exit (ExitIfFatal).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pc/host/status.h"
#include "server/core/fatal_locations.h"
#include "server/core/telex_status.h"

namespace server {

// For a failed file or system operation on `text` (a file name): writes
// "<text>: <system error text>\n" to the error stream, then kFatalSystemErrorEntry formatted
// with the status's system error number and `location` as a console line;
// exits with that number. An ok `status` (a read or write cut short, which
// leaves no number) is reported as EIO.
[[noreturn]] void FatalSystemError(std::string_view text, const pc::Status& status, FatalLocation location);

// The same with a location number (a pass's location constant).
[[noreturn]] void FatalSystemError(std::string_view text, const pc::Status& status, int location);

// For a status that ends the run: kFatalStatusEntry formatted with the code, `location`
// and the code's message, as a console line; exits with the code (the
// process keeps its low 8 bits: NoAdapterPort ends with 4).
[[noreturn]] void FatalStatus(uint16_t code, FatalLocation location);
[[noreturn]] inline void FatalStatus(TelexStatus status, FatalLocation location) {
  FatalStatus(Code(status), location);
}

// The end of a run that a step met, on its way up to the pass that takes
// the exit (ExitFatal); none when the step went on. Mostly a failed file or
// system operation, reported as FatalSystemError reports it; a status that
// ends the run (FatalStatus); or a stop (a list whose lock another program
// keeps), which prints kRunStoppedEntry with its reason and exits with 0, as
// nothing was changed. The files and locks the step held at the failure
// travel with it unclosed, since a close on the way up would flush what the
// step had written: the run leaves the disk as the failure found it.
class Fatal;

// Ends the run as `fatal` says. REQUIRES: fatal.failed().
[[noreturn]] void ExitFatal(const Fatal& fatal);

class [[nodiscard]] Fatal {
 public:
  Fatal() = default;
  Fatal(std::string_view text, pc::Status status, FatalLocation location);
  static Fatal Stop(std::string_view why);
  // A status that ends the run, reported as FatalStatus reports it.
  static Fatal OfStatus(TelexStatus status, FatalLocation location);

  bool failed() const { return kind_ != Kind::kNone; }

  // Takes `held` along as it is: an open pc::DosFile, a held list lock, or
  // a std::unique_ptr to what holds them.
  template <typename T>
  Fatal&& Keep(T& held) && {
    kept_.push_back(std::make_shared<std::decay_t<T>>(std::move(held)));
    return std::move(*this);
  }

 private:
  friend void ExitFatal(const Fatal& fatal);
  enum class Kind { kNone, kSystemError, kStop, kStatus };
  Kind kind_ = Kind::kNone;
  std::string text_;
  pc::Status status_;
  FatalLocation location_{};
  TelexStatus code_ = TelexStatus::Ok;
  std::vector<std::shared_ptr<void>> kept_;
};

// Ends the run when `fatal` failed; nothing otherwise.
inline void ExitIfFatal(const Fatal& fatal) {
  if (fatal.failed()) ExitFatal(fatal);
}

// The answer of a step that gives a TelexStatus, unless it met the end of
// the run (`fatal`); made from either.
struct [[nodiscard]] TelexStep {
  TelexStep(TelexStatus answer) : status(answer) {}
  TelexStep(Fatal end) : fatal(std::move(end)) {}
  TelexStatus status = TelexStatus::Ok;
  Fatal fatal;
};

// Ends the run when `step` met its end; otherwise answers its status.
inline TelexStatus ExitIfFatal(TelexStep step) {
  ExitIfFatal(step.fatal);
  return step.status;
}

// The message FatalStatus prints for `code`: the missing setup item for
// 0xE001..0xE00A, otherwise the code-error warning.
std::string_view FatalStatusMessage(uint16_t code);

}  // namespace server
