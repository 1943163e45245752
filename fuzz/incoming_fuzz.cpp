// Received telexes: the input's first byte chooses the routing settings
// (bit 0: print, bit 1: route to the administrator rather than the
// recipient, bit 2: a copy for the administrator) and with its other five
// bits x a file operation that fails (none for 0, else the 1 + x * x th
// after the home is made); the rest is cut into the
// capture file "TELEX" and "TRANSITLIST\INLIST" as the gateway left it (a
// missing piece is a missing file). The marker scan, the pairing and
// routing read the capture; then gwy delivers INLIST into the mailboxes
// (when it holds at most kMostDeliveries records).
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "fuzz/fuzz_gateway.h"
#include "gateway/mail/deliver.h"
#include "lists/list_format.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_path.h"
#include "server/core/capture_file.h"
#include "server/core/run_settings.h"
#include "server/incoming/incoming_markers.h"
#include "server/incoming/routing.h"
#include "setup/setup_records.h"
#include "testing/fake_printer.h"
#include "testing/test_home.h"

constexpr int kMostDeliveries = 24;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::InFakeGateway([&](pc::FakeMachine& machine) {
    pc::FakePrinter printer;
    machine.machine.printer = &printer;
    for (const char* folder : {"SETUP", "INCOMING", "TRANSITLIST"}) pc::MakeDirectory(folder);
    static const std::string admin = tests::SetupFileBytes(
        setup::SetupKind::kAdministration, std::vector{tests::AdminRecordOf({.adminName = "POSTMASTER"})});
    fuzz::PutFile("SETUP/ADM.GWS", admin);
    std::vector<std::string> pieces = fuzz::SplitInput(data + 1, size - 1, 2);
    if (pieces.size() > 0) fuzz::PutFile(server::kCaptureFile, pieces[0]);
    if (pieces.size() > 1) fuzz::PutFile("TRANSITLIST/INLIST", pieces[1]);
    fuzz::UseServerCatalogue();

    server::RunSettings& settings = server::Settings();
    common::SetAreaText(settings.adminName, "POSTMASTER");
    settings.printFlag = (data[0] & 1) != 0 ? 0 : -1;
    settings.routeFlag = (data[0] & 2) != 0 ? -1 : 0;
    settings.adminFlag = (data[0] & 4) != 0 ? 0 : -1;

    int x = data[0] >> 3;
    if (x != 0) fuzz::FailOperation(1 + x * x, EIO);

    server::MarkerTable table;
    server::ExitIfFatal(server::ScanMarkers(&table));
    server::PairMarkers(&table);
    server::ExitIfFatal(server::RouteIncoming(table, "TELEX"));
    // Delivery looks for a mailbox's first free number from 1 for every
    // record, so its cost grows with the square of the records; a longer
    // list takes no other path.
    int listed = 0;
    lists::CountList(lists::kInList, &listed).IgnoreError();  // 0: delivered as a short list
    if (listed <= kMostDeliveries) gateway::DeliverIncoming();
    machine.machine.printer = nullptr;
  });
  return 0;
}
