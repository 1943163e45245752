// The setup files with their lookups: "SETUP\ADM.GWS", "SRV.GWS", "SCH.GWS"
// and the last-call file "HASLER.LAS" are the input's four pieces (a piece
// that is not there is a missing file). The administration getters, the
// service lookups, the server's setup check with the call scheduler, and the
// port setter read them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/console_output.h"
#include "fuzz/fuzz_gateway.h"
#include "pc/dos/dos_path.h"
#include "server/run/run.h"
#include "setup/setup_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InFakeGateway([&](pc::FakeMachine&) {
    pc::MakeDirectory("SETUP");
    const char* const files[] = {"SETUP/ADM.GWS", "SETUP/SRV.GWS", "SETUP/SCH.GWS", "SETUP/HASLER.LAS"};
    std::vector<std::string> pieces = fuzz::SplitInput(data, size, 4);
    for (size_t i = 0; i < pieces.size(); ++i) fuzz::PutFile(files[i], pieces[i]);
    fuzz::UseServerCatalogue();
    common::Flags().debugTrace = 1;
    common::Flags().verbose = 1;

    // Buffers of every size down to the terminator alone.
    for (size_t room : {size_t{1}, size_t{4}, setup::kSettingTextSize}) {
      char text[setup::kSettingTextSize];
      setup::ReportIfFatal(setup::GetAdminName(text, room));
      setup::ReportIfFatal(setup::GetDefaultDomain(text, room));
      setup::ReportIfFatal(setup::GetWatchdogMinutes(text, room));
      setup::ReportIfFatal(setup::GetComplementaryModemPort(text, room));
      setup::ReportIfFatal(setup::GetReturnNumber("TELEX", text, room));
      setup::ReportIfFatal(setup::GetScheduleMode("TELEX", text, room));
    }
    setup::ServiceName one[1];
    setup::ReportIfFatal(setup::ListServicesByDriver(setup::kTelexDriverName, one));
    int16_t timeout = 0;
    setup::ReportIfFatal(setup::GetServiceTimeout("telex", &timeout));

    // The run's use: the telex service, the setup check and its listing.
    server::RunSequence(server::RunPasses{});
    setup::ReportIfFatal(setup::SetComplementaryModemPort("COM2"));
  });
  return 0;
}
