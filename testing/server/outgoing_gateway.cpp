#include "testing/server/outgoing_gateway.h"

#include <gtest/gtest.h>

#include "common/console_output.h"
#include "common/message_catalogue.h"
#include "common/text_area.h"
#include "common/version.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "server/core/run_settings.h"

namespace server {

OutgoingGateway::OutgoingGateway() {
  dir = machine.EnterTempDir();
  tests::TestHome home;
  home.folders = {"OUTGOING", "LOG", "TRANSITLIST", "MAIL"};
  home.dataFiles = tests::kServerDataFiles;
  EXPECT_TRUE(home.Build());
  common::ResetConsoleState();
  SetDefaultOptions();
  ResetRunSettings();
  common::SetBanner(common::kBannerVersion, "KAVLOMAR", "");
  EXPECT_EQ(common::LoadCatalogue(common::kServerCatalogueFile, &common::Catalogue(),
                                  common::kServerEntryCount),
            0);
  machine.console.out.clear();
}

OutgoingGateway::~OutgoingGateway() {
  common::ResetConsoleState();
  SetDefaultOptions();
  ResetRunSettings();
}

void OutgoingGateway::Write(const std::string& path, const std::string& bytes) {
  pc::FakeMachine::WriteHostFile(path, bytes);
}

std::string OutgoingGateway::Read(const std::string& path) { return pc::FakeMachine::ReadHostFile(path); }

bool OutgoingGateway::Exists(const std::string& path) { return pc::FakeMachine::HostFileExists(path); }

lists::TransitRecord QueuedMail(const std::string& service, const std::string& body_files, const std::string& sender,
                         const std::string& recipient_name, const std::string& address, int tries_left) {
  lists::TransitRecord record = lists::BlankTransitRecord();
  common::SetAreaText(record.service, service);
  common::SetAreaText(record.bodyFiles, body_files);
  common::SetAreaText(record.sender, sender);
  common::SetAreaText(record.recipientName, recipient_name);
  common::SetAreaText(record.recipientAddress, address);
  record.triesLeft = static_cast<int16_t>(tries_left);
  record.state = lists::TransitState::Pending;
  return record;
}

}  // namespace server
