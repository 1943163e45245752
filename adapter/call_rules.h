// What the simulated adapter does when the host calls a number: answer,
// cancel the call with a call-cancel letter, answer with a status letter or
// stay silent, optionally only for the first few calls; and how the call
// ends. Rules are written as text for the command line and rule files:
//
//   NUMBER=ITEM[,ITEM]...
//
//   answer                 the remote answers (what a number without a rule does)
//   busy[:N]  absent[:N]  mismatch[:N]  outoforder[:N]  changed[:N]
//   engaged[:N]  noaccess[:N]  nopath[:N]  unavailable[:N]
//                          cancel with that letter (E F D G H K L M A)
//   cancel:X[:N]           cancel with call-cancel letter X ("A".."S")
//   status:X[:N]           answer the call with status letter X instead of a go-ahead
//   silent[:N]             no answer at all once the call is placed
//   answerback:TEXT        the remote's answerback; a call that dials another
//                          answerback is cancelled with "D"
//   drop:N[:X]             the line drops after N characters of text (letter X, default "O")
//   reject[:X]             the telex is refused at its end (letter X, default "P")
//   noverdict              no verdict at all at the end of the telex
//
// ":N" applies the outcome to the first N calls only; later calls answer.
// Without it the outcome applies to every call.
#pragma once

#include <string>
#include <string_view>

#include "pc/host/status.h"

namespace adapter {

enum class CallOutcome { kAnswer, kCancel, kStatus, kSilent };
enum class Verdict { kAccept, kReject, kSilent };

struct NumberRule {
  CallOutcome outcome = CallOutcome::kAnswer;
  char letter = 0;           // kCancel: call-cancel letter; kStatus: status letter
  int times = -1;            // calls that get `outcome` before the number answers; -1 all
  std::string answerback;    // the remote's answerback; empty accepts any
  int drop_after_chars = -1; // the line drops after this many text characters; -1 never
  char drop_letter = 'O';
  Verdict verdict = Verdict::kAccept;
  char reject_letter = 'P';
};

// Parses one rule "NUMBER=ITEM[,ITEM]...": *number and *rule set, or a
// failure with a one-line reason (nothing else changed).
pc::Status ParseNumberRule(std::string_view text, std::string* number, NumberRule* rule);

// The adapter's description of a call-cancel letter ("E": "NUMBER BUSY");
// empty for a letter outside "A".."S".
std::string_view CallCancelText(char letter);

// The adapter's description of a status letter ("G": "NO CONNECT SIGNAL").
std::string StatusLetterText(char letter);

}  // namespace adapter
