// Shared pieces of the tests of reception and routing: a gateway directory
// with the server's catalogue, INCOMING and TRANSITLIST, run settings with an
// administrator, a fake printer, and a console that shows standard output
// after the error stream when the process ends (where a death test sees it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lists/transit_list.h"
#include "pc/bios/printer.h"
#include "pc/host/console.h"
#include "server/incoming/incoming_markers.h"
#include "testing/fake_console.h"
#include "testing/fake_machine.h"
#include "testing/fake_printer.h"
#include "testing/out_to_err_console.h"
#include "testing/test_home.h"

namespace server {

using tests::ReportingConsole;

// Makes a gateway directory in `machine` (a tests::TestHome) with the
// server's catalogue (loaded), INCOMING and TRANSITLIST; installs `console`
// and `printer`; sets the default options and the administrator
// "POSTMASTER". Returns the directory's host path; empty when something
// could not be made.
std::string PrepareGateway(pc::FakeMachine* machine, ReportingConsole* console, pc::FakePrinter* printer);

// Puts the console state, options and settings back after a test.
void ResetGatewayState();

// Capture bytes written with "{" for SOH, "}" for ETX and "~" for STX.
std::string CaptureBytes(std::string text);

// Every record of "TRANSITLIST\INLIST".
inline std::vector<lists::TransitRecord> InListRecords() { return tests::ListRecords(lists::kInList); }

// Appends `count` records numbered 1.. to INLIST, as a gateway would have left them.
void FillInList(int count);

// Writes the capture file "TELEX".
void WriteCapture(const std::string& bytes);

// Scans and pairs the capture file.
MarkerTable PairedMarkers();

// The pattern of a fatal system error report naming `name` with `location`.
std::string FatalReport(const std::string& name, int location);

// The first `count` offsets of a marker array.
std::vector<int32_t> Offsets(const int32_t* offsets, int count);

}  // namespace server
