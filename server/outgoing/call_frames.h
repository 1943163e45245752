// Telexes that the adapter delivers into a read of the server's own call:
// an SOH ... ETX frame is a received telex, never part of the call's answer,
// so it is cut out of what was read and kept for reception.
#pragma once

#include <string>
#include <string_view>

namespace server {

struct FrameSplit {
  std::string telexes;  // the frames, SOH and ETX included, in order
  std::string answer;   // everything else, in order
  bool open = false;    // the last frame has not seen its ETX yet
};

// Adds `text` to `*split`: characters from an SOH to the next ETX go to
// `telexes`, the others to `answer`. A split that is `open` takes the text
// as the continuation of its last frame.
void SplitFrames(std::string_view text, FrameSplit* split);

}  // namespace server
