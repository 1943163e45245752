// The outgoing queue: the input is the list "TRANSITLIST\OUTLIST". The
// preparing pass and then the sending pass (against the simulated adapter)
// read and rewrite it, and gwy shows what they left. The home holds mail
// 1 (a text), mail 2 (a text and an attachment) and a prepared telex 3;
// calls to 222222 are busy, telexes to 333333 refused. The last byte x of
// the header's notice area, which no reader looks at, chooses a file
// operation that fails: none for 0, else the 1 + x * x / 16 th after the
// home is made.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_gateway.h"
#include "gateway/spool/list_view.h"
#include "lists/list_format.h"
#include "pc/dos/dos_path.h"
#include "server/outgoing/outgoing_passes.h"
#include "server/outgoing/transmit_outgoing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InSimulation([&](adapter::SimHarness& sim) {
    for (const char* folder : {"OUTGOING", "LOG", "TRANSITLIST", "MAIL"}) pc::MakeDirectory(folder);
    fuzz::PutDataFile("LANGUAGE");
    fuzz::PutDataFile("CP437.TBL");
    fuzz::PutFile("MAIL/1.TXT", "From: a\r\nSubject: s\r\n====================\r\nHello\r\n");
    fuzz::PutFile("MAIL/2.TXT", "Attachments: 1\r\nSubject: two\r\n====================\r\nSee below.\r\n");
    fuzz::PutFile("MAIL/2.A01", "Attached lines\r\n");
    fuzz::PutFile("OUTGOING/TLX003.000", "ZCZC\r\nPREPARED BEFORE\r\nNNNN\r\n");
    fuzz::PutFile("TRANSITLIST/OUTLIST", data, size);
    sim.SetRule("222222=busy");
    sim.SetRule("333333=reject");

    constexpr size_t kNoticeEnd = 79;
    if (size > kNoticeEnd && data[kNoticeEnd] != 0) fuzz::FailOperation(1 + data[kNoticeEnd] * data[kNoticeEnd] / 16, EIO);

    server::PrepareOutgoing("TELEX");
    server::TransmitOutgoing("TELEX");
    gateway::ShowRecords(std::string(lists::kOutList), true);
    gateway::ShowRecords(std::string(lists::kOutList), false);
  });
  return 0;
}
