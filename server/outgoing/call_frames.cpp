/*
 * Sorts text character by character into telex frames and answer; `open` carries an unfinished
 * frame into the next call, and an ETX outside a frame stays in the answer.
 */
#include "server/outgoing/call_frames.h"

#include "server/line/adapter_exchange.h"

namespace server {

void SplitFrames(std::string_view text, FrameSplit* split) {
  for (char ch : text) {
    if (!split->open && ch != kSoh) {
      split->answer += ch;
      continue;
    }
    split->telexes += ch;
    if (ch == kSoh) split->open = true;
    if (ch == kEtx) split->open = false;
  }
}

}  // namespace server
