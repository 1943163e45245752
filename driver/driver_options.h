// The driver's command-line options: "/1" and "/2" (port choice), "/d",
// "/v", "/b". An argument sets an option when it begins with the option's
// text, letters compared without regard to case; other arguments are
// ignored. When both "/1" and "/2" appear, the later argument wins.
#pragma once

namespace driver {

struct DriverOptions {
  // 0: take the port from the setup; 1 or 2: the port given.
  int portChoice = 0;
};

// Sets the console flags (common::Flags()) to 0, then applies every
// argument from argv[1] on to them and to the returned options.
DriverOptions ReadDriverOptions(int argc, const char* const* argv);

}  // namespace driver
