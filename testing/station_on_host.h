// The i-Telex station of station/itelex_station.h for tests: on the host's
// real clock and host files, whatever machine the test has installed.
#pragma once

#include <utility>

#include "pc/host/clock.h"
#include "pc/host/host_files.h"
#include "station/itelex_station.h"

namespace itelex_testing {

using StationOptions = station::StationOptions;

class ItelexStation : public station::ItelexStation {
 public:
  explicit ItelexStation(StationOptions options)
      : station::ItelexStation(std::move(options), pc::PosixClock(), pc::PosixHostFiles()) {}
};

}  // namespace itelex_testing
