// The i-Telex station of station/itelex_station.h for tests: on the host's
// real clock and host files, whatever machine the test has installed.
#pragma once

#include <utility>

#include "station/itelex_station.h"
#include "pc/host/clock.h"
#include "pc/host/host_files.h"

namespace itelex_testing {

using StationOptions = adapter::itelex::StationOptions;

class ItelexStation : public adapter::itelex::ItelexStation {
 public:
  explicit ItelexStation(StationOptions options)
      : adapter::itelex::ItelexStation(std::move(options), pc::PosixClock(), pc::PosixHostFiles()) {}
};

}  // namespace itelex_testing
