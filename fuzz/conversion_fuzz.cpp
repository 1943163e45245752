// The conversion table with the conversion: the input's first piece is the
// table that "LANGUAGE" names, the second the mail's text file (a missing
// piece is a missing file). The mail is converted, and a converted mail is
// made into its telex file: once with the header dropped by the formatter,
// once with it dropped as the converted file is written, which must leave
// the same files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "fuzz/fuzz_gateway.h"
#include "lists/list_format.h"
#include "pc/dos/dos_path.h"
#include "server/core/telex_status.h"
#include "server/outgoing/conversion.h"
#include "server/outgoing/telex_formatter.h"
#include "testing/fake_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InFakeGateway([&](pc::FakeMachine&) {
    pc::MakeDirectory("MAIL");
    pc::MakeDirectory("OUTGOING");
    fuzz::PutFile("LANGUAGE", "FUZZ.TBL\r\n");
    std::vector<std::string> pieces = fuzz::SplitInput(data, size, 2);
    if (pieces.size() > 0) fuzz::PutFile("FUZZ.TBL", pieces[0]);
    if (pieces.size() > 1) fuzz::PutFile("MAIL/12.TXT", pieces[1]);
    fuzz::UseServerCatalogue();

    lists::TransitRecord record = lists::BlankTransitRecord();
    common::SetAreaText(record.service, "TELEX");
    common::SetAreaText(record.bodyFiles, "MAIL\\12.TXT");
    common::SetAreaText(record.sender, "smith");
    common::SetAreaText(record.recipientName, "Jones Sales");
    common::SetAreaText(record.recipientAddress, "12345 ACME CH");
    record.state = lists::TransitState::Pending;
    record.triesLeft = 3;
    std::string results[2];
    for (int merged : {0, 1}) {
      lists::TransitRecord mail = record;
      bool header_stripped = false;
      server::TelexStatus status = server::ExitIfFatal(server::ConvertMessage(mail, merged != 0 ? &header_stripped : nullptr));
      if (status == server::TelexStatus::Ok) status = server::ExitIfFatal(server::FormatTelex(mail, header_stripped));
      results[merged] = std::to_string(static_cast<int>(status)) + "|" +
                        std::string(common::AreaText(mail.bodyFiles)) + "|" + std::string(common::AreaText(mail.telexFile));
      for (std::string file : {"MAIL/12.FLT", "MAIL/12.RJC", "OUTGOING/TLX012.000", "TEMPFILE"}) {
        results[merged] += "|" + pc::FakeMachine::ReadHostFile(file);
        for (char& c : file) c = c == '/' ? '\\' : c;
        pc::DeleteFile(file).IgnoreError();
      }
    }
    if (results[0] != results[1]) __builtin_trap();
  });
  return 0;
}
