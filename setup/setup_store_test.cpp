#include "setup/setup_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/text_area.h"
#include "pc/dos/dos_path.h"
#include "testing/fake_machine.h"
#include "testing/test_bytes.h"
#include "testing/test_home.h"

namespace setup {
namespace {

using tests::Bytes;

template <class T>
T Zeroed() {
  T value;
  std::memset(&value, 0, sizeof value);
  return value;
}

// The time-out of a service, or nothing when the lookup found none.
std::optional<int16_t> Timeout(std::string_view service_name) {
  int16_t timeout = 0;
  if (!ReportIfFatal(GetServiceTimeout(service_name, &timeout)).found) return std::nullopt;
  return timeout;
}

std::string Header(SetupKind kind) { return tests::SetupHeaderBytes(kind); }

ServiceRecord Service(const char* name, const char* driver, const char* timeout = "", const char* return_number = "",
                      const char* schedule_mode = "") {
  return tests::ServiceRecordOf({.name = name,
                                 .driver = driver,
                                 .returnNumber = return_number,
                                 .timeout = timeout,
                                 .scheduleMode = schedule_mode});
}

// An administration record whose unread areas hold a byte pattern, so that
// a test sees whether they are kept.
AdminRecord Admin(const char* name, const char* domain, const char* minutes, const char* port) {
  AdminRecord record;
  auto* bytes = reinterpret_cast<unsigned char*>(&record);
  for (size_t i = 0; i < sizeof record; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  common::SetAreaText(record.adminName, name, false);
  common::SetAreaText(record.defaultDomain, domain, false);
  common::SetAreaText(record.watchdogMinutes, minutes, false);
  common::SetAreaText(record.complementaryModemPort, port, false);
  return record;
}

class SetupStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAdminCache();
    fake_.EnterTempDir();
    tests::TestHome home;
    home.folders = {"SETUP"};
    ASSERT_TRUE(home.Build());
  }
  void TearDown() override { ResetAdminCache(); }

  static void WriteServices(const std::vector<ServiceRecord>& records, const std::string& tail = "") {
    pc::FakeMachine::WriteHostFile("SETUP/SRV.GWS", tests::SetupFileBytes(SetupKind::kService, records) + tail);
  }
  static void WriteAdmin(const AdminRecord& record) {
    tests::TestHome home;
    home.admin = record;
    ASSERT_TRUE(home.Build());
  }

  pc::FakeMachine fake_;
};

TEST_F(SetupStoreTest, FatalMessagesAndCodes) {
  EXPECT_EQ(SetupFatalMessage(1), "SETUPMGR - Cannot read header");
  EXPECT_EQ(SetupFatalMessage(4), "SETUPMGR - Cannot allocate service file");
  EXPECT_EQ(SetupFatalMessage(8), "SETUPMGR - Cannot write admin file");
  EXPECT_EQ(SetupFatalMessage(13), "SETUPMGR - Cannot read admin file");
  EXPECT_EQ(SetupFatalMessage(16), "SETUPMGR - Cannot read schedule file");
  for (uint16_t code : {0, 7, 12, 17, 300}) EXPECT_EQ(SetupFatalMessage(code), "SETUPMGR") << code;
  EXPECT_EXIT(SetupFatal(14, pc::Status::Error(ENOENT, "open", "SETUP\\SRV.GWS")), ::testing::ExitedWithCode(14),
              "^SETUPMGR - Cannot read service file: No such file or directory\n$");
  // The exit status is the code's low byte.
  EXPECT_EXIT(SetupFatal(300, pc::Status()), ::testing::ExitedWithCode(300 & 0xFF), "^SETUPMGR: Success\n$");
}

// ---- Opening and scanning ----

TEST_F(SetupStoreTest, MissingOrEmptyServiceFileFindsNothingSilently) {
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "zero-length file" : "no file");
    if (present) pc::FakeMachine::WriteHostFile("SETUP/SRV.GWS", "");
    ServiceName names[4];
    std::memset(names, 'x', sizeof names);
    char buffer[80] = "untouched";
    EXPECT_FALSE(ListServicesByDriver("HASLER", names).found);
    EXPECT_EQ(names[0][0], '\0');
    EXPECT_FALSE(GetReturnNumber("TELEX", buffer).found);
    EXPECT_EQ(Timeout("TELEX"), std::nullopt);
    EXPECT_FALSE(GetScheduleMode("TELEX", buffer).found);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(fake_.console.out + fake_.console.err, "");
  }
}

TEST_F(SetupStoreTest, HeaderOnlyServiceFileFindsNothing) {
  WriteServices({});
  ServiceName names[4];
  EXPECT_FALSE(ListServicesByDriver("HASLER", names).found);
  EXPECT_EQ(Timeout("TELEX"), std::nullopt);
}

TEST_F(SetupStoreTest, ShortHeaderIsFatal) {
  pc::FakeMachine::WriteHostFile("SETUP/SRV.GWS", std::string(100, 'h'));
  EXPECT_EXIT(Timeout("TELEX"), ::testing::ExitedWithCode(1), "^SETUPMGR - Cannot read header: ");
  ServiceName names[4];
  EXPECT_EXIT(ReportIfFatal(ListServicesByDriver("HASLER", names)), ::testing::ExitedWithCode(1),
              "^SETUPMGR - Cannot read header: ");
}

TEST_F(SetupStoreTest, FailedHeaderReadNamesTheSystemError) {
  WriteServices({Service("TELEX", "HASLER")});
  fake_.files.FailNth(pc::HostOp::kRead, 1, EIO);
  EXPECT_EXIT(Timeout("TELEX"), ::testing::ExitedWithCode(1),
              "^SETUPMGR - Cannot read header: Input/output error\n$");
}

TEST_F(SetupStoreTest, HeaderContentIsNotChecked) {
  auto header = Zeroed<GatewayFileHeader>();
  header.headerVersion = 9;
  common::SetAreaText(header.kindName, "Driver");
  pc::FakeMachine::WriteHostFile("SETUP/SRV.GWS", Bytes(header) + Bytes(Service("TELEX", "HASLER", "45")));
  EXPECT_EQ(Timeout("TELEX"), 45);
}

TEST_F(SetupStoreTest, PartialRecordAtTheEndIsNeverFound) {
  std::string partial = Bytes(Service("LAST", "HASLER", "30")).substr(0, 900);
  WriteServices({Service("FAX", "FAXDRV", "10"), Service("TELEX", "HASLER", "20")}, partial);
  EXPECT_EQ(Timeout("TELEX"), 20);
  EXPECT_EQ(Timeout("LAST"), std::nullopt);
  ServiceName names[4];
  EXPECT_TRUE(ListServicesByDriver("HASLER", names).found);
  EXPECT_STREQ(names[0], "TELEX");
  EXPECT_STREQ(names[1], "");
}

TEST_F(SetupStoreTest, FirstMatchWinsAndKeysIgnoreCase) {
  WriteServices({Service("FAX", "FAXDRV", "5", "111", "IMMEDIATE"), Service("telex", "hasler", "45", "222", "SCHED"),
                 Service("TELEX", "HASLER", "99", "333", "IMMEDIATE")});
  char buffer[80] = {};
  EXPECT_EQ(Timeout("TELEX"), 45);
  EXPECT_TRUE(GetReturnNumber("Telex", buffer).found);
  EXPECT_STREQ(buffer, "222");
  EXPECT_TRUE(GetScheduleMode("TELEX", buffer).found);
  EXPECT_STREQ(buffer, "SCHED");
  EXPECT_EQ(Timeout("MAIL"), std::nullopt);
}

// ---- Services ----

TEST_F(SetupStoreTest, ListsServicesOfADriverInFileOrder) {
  WriteServices({Service("TELEX", "HASLER"), Service("FAX", "FAXDRV"), Service("TELEXBACKUP", "Hasler"),
                 Service("OLD", "-disabled-")});
  ServiceName names[24];
  EXPECT_TRUE(ListServicesByDriver("HASLER", names).found);
  EXPECT_STREQ(names[0], "TELEX");
  EXPECT_STREQ(names[1], "TELEXBAC");  // cut to 8 characters
  EXPECT_STREQ(names[2], "");
  EXPECT_FALSE(ListServicesByDriver("NODRIVER", names).found);
  EXPECT_STREQ(names[0], "");
}

TEST_F(SetupStoreTest, ListKeepsRoomForItsEndMark) {
  WriteServices({Service("A", "HASLER"), Service("B", "HASLER"), Service("C", "HASLER"), Service("D", "HASLER")});
  ServiceName names[3];
  EXPECT_TRUE(ListServicesByDriver("HASLER", names).found);
  EXPECT_STREQ(names[0], "A");
  EXPECT_STREQ(names[1], "B");
  EXPECT_STREQ(names[2], "");
  ServiceName one[1];
  std::memset(one, 'x', sizeof one);
  EXPECT_FALSE(ListServicesByDriver("HASLER", one).found);
  EXPECT_STREQ(one[0], "");
}

TEST_F(SetupStoreTest, TimeoutRules) {
  struct Case {
    const char* text;
    int expected;
  };
  const Case cases[] = {{"", 60}, {"0", 60}, {"abc", 60}, {"45", 45}, {"12abc", 12}, {"  7", 7}, {"-5", -5},
                        {"-1", -1}};  // a stored -1 is found, not taken for a missing service
  for (const Case& c : cases) {
    WriteServices({Service("TELEX", "HASLER", c.text)});
    EXPECT_EQ(Timeout("TELEX"), c.expected) << "timeout text \"" << c.text << "\"";
  }
}

TEST_F(SetupStoreTest, NotFoundAndFailedAreToldApart) {
  int16_t timeout = 0;
  Lookup missing = GetServiceTimeout("TELEX", &timeout);  // no file
  EXPECT_FALSE(missing.found);
  EXPECT_TRUE(missing.status.ok());

  // Other services first, so that the record sought lies beyond the first
  // block that a read takes from the host.
  WriteServices({Service("FAX", "FAXDRV"), Service("FAX2", "FAXDRV"), Service("FAX3", "FAXDRV"),
                 Service("FAX4", "FAXDRV"), Service("FAX5", "FAXDRV"), Service("TELEX", "HASLER", "45")});
  fake_.files.FailNth(pc::HostOp::kOpen, 1, EACCES);
  Lookup refused = GetServiceTimeout("TELEX", &timeout);
  EXPECT_FALSE(refused.found);
  EXPECT_EQ(refused.status.error_number(), EACCES);

  // A read that fails before the record is not the end of the file.
  fake_.files.FailNth(pc::HostOp::kRead, 2, EIO);
  Lookup cut = GetServiceTimeout("TELEX", &timeout);
  EXPECT_FALSE(cut.found);
  EXPECT_EQ(cut.status.error_number(), EIO);
  EXPECT_EQ(fake_.console.out + fake_.console.err, "");

  EXPECT_TRUE(GetServiceTimeout("TELEX", &timeout).found);
  EXPECT_EQ(timeout, 45);
}

TEST_F(SetupStoreTest, EmptyTextsAreStillReturned) {
  WriteServices({Service("TELEX", "HASLER", "", "", "")});
  char buffer[80] = "old";
  EXPECT_TRUE(GetReturnNumber("TELEX", buffer).found);
  EXPECT_STREQ(buffer, "");
  std::strcpy(buffer, "old");
  EXPECT_TRUE(GetScheduleMode("TELEX", buffer).found);
  EXPECT_STREQ(buffer, "");
}

TEST_F(SetupStoreTest, UnterminatedAreasAreReadToTheirEndOnly) {
  ServiceRecord record = Service("TELEX", "HASLER");
  std::memset(record.returnNumber, '7', sizeof record.returnNumber);
  std::memset(record.reserved482, 'X', sizeof record.reserved482);
  std::memset(record.serviceName, 'N', sizeof record.serviceName);
  std::memset(record.serviceDriver, 'D', sizeof record.serviceDriver);
  WriteServices({record});
  std::string key(80, 'N');
  char buffer[100];
  EXPECT_TRUE(GetReturnNumber(key, buffer, sizeof buffer).found);
  EXPECT_EQ(std::string(buffer), std::string(80, '7'));
  EXPECT_TRUE(GetReturnNumber(key, buffer, 10).found);  // cut to the caller's buffer
  EXPECT_EQ(std::string(buffer), std::string(9, '7'));
  ServiceName names[2];
  EXPECT_TRUE(ListServicesByDriver(std::string(80, 'D'), names).found);
  EXPECT_STREQ(names[0], "NNNNNNNN");
}

// ---- Administration record ----

TEST_F(SetupStoreTest, GettersCopyTheirFieldsOrAnswerNotFound) {
  WriteAdmin(Admin("", "example.org", "40", "COM2"));
  char buffer[80] = "untouched";
  EXPECT_FALSE(GetAdminName(buffer).found);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_TRUE(GetDefaultDomain(buffer).found);
  EXPECT_STREQ(buffer, "example.org");
  EXPECT_TRUE(GetWatchdogMinutes(buffer).found);
  EXPECT_STREQ(buffer, "40");
  EXPECT_TRUE(GetComplementaryModemPort(buffer).found);
  EXPECT_STREQ(buffer, "COM2");
  EXPECT_EQ(fake_.console.out + fake_.console.err, "");
}

TEST_F(SetupStoreTest, AdminFileIsReadOnce) {
  WriteAdmin(Admin("Operator", "example.org", "40", "COM1"));
  EXPECT_EQ(AdminCacheFlag(), kAdminNotLoaded);
  char buffer[80] = {};
  EXPECT_TRUE(GetAdminName(buffer).found);
  EXPECT_EQ(AdminCacheFlag(), kAdminLoaded);
  ASSERT_TRUE(pc::DeleteFile("SETUP\\ADM.GWS").ok());
  EXPECT_TRUE(GetDefaultDomain(buffer).found);
  EXPECT_STREQ(buffer, "example.org");
  EXPECT_TRUE(GetAdminName(buffer).found);
  EXPECT_STREQ(buffer, "Operator");
}

TEST_F(SetupStoreTest, GetterAfterFailedOpenTriesAgain) {
  char buffer[80] = {};
  EXPECT_FALSE(GetAdminName(buffer).found);
  EXPECT_EQ(AdminCacheFlag(), kAdminNotLoaded);
  WriteAdmin(Admin("Operator", "", "", ""));
  EXPECT_TRUE(GetAdminName(buffer).found);
  EXPECT_STREQ(buffer, "Operator");
  EXPECT_FALSE(GetDefaultDomain(buffer).found);
}

TEST_F(SetupStoreTest, AdminFileWithoutAWholeRecord) {
  pc::FakeMachine::WriteHostFile("SETUP/ADM.GWS", "");
  char buffer[80];
  EXPECT_EXIT(ReportIfFatal(GetAdminName(buffer)), ::testing::ExitedWithCode(13), "^SETUPMGR - Cannot read admin file: ");
  EXPECT_EXIT(ReportIfFatal(SetComplementaryModemPort("COM1")), ::testing::ExitedWithCode(1), "^SETUPMGR - Cannot read header: ");
  std::string half = Header(SetupKind::kAdministration) + Bytes(Admin("A", "B", "1", "COM1")).substr(0, 600);
  pc::FakeMachine::WriteHostFile("SETUP/ADM.GWS", half);
  EXPECT_EXIT(ReportIfFatal(GetAdminName(buffer)), ::testing::ExitedWithCode(13), "^SETUPMGR - Cannot read admin file: ");
  EXPECT_EXIT(ReportIfFatal(SetComplementaryModemPort("COM1")), ::testing::ExitedWithCode(13),
              "^SETUPMGR - Cannot read admin file: ");
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("SETUP/ADM.GWS"), half);
}

TEST_F(SetupStoreTest, AFatalLookupAnswersItsCodeAndLeavesTheReportToTheCaller) {
  pc::FakeMachine::WriteHostFile("SETUP/ADM.GWS", "");
  char buffer[80] = "untouched";
  Lookup admin = GetAdminName(buffer);
  EXPECT_FALSE(admin.found);
  EXPECT_EQ(admin.fatal, kFatalCannotReadAdmin);
  EXPECT_STREQ(buffer, "untouched");
  pc::FakeMachine::WriteHostFile("SETUP/SRV.GWS", std::string(100, 'h'));
  EXPECT_EQ(GetReturnNumber("TELEX", buffer).fatal, kFatalCannotReadHeader);
  EXPECT_EQ(fake_.console.out + fake_.console.err, "");
}

TEST_F(SetupStoreTest, SetterChangesOnlyThePortText) {
  AdminRecord old = Admin("Operator", "example.org", "40", "COM1-LONGER-TEXT");
  std::string header = Header(SetupKind::kAdministration);
  header[200] = 'Z';  // header bytes are written back as they were
  pc::FakeMachine::WriteHostFile("SETUP/ADM.GWS", header + Bytes(old));

  EXPECT_TRUE(SetComplementaryModemPort("COM2").status.ok());

  std::string expected = header + Bytes(old);
  expected.replace(246 + offsetof(AdminRecord, complementaryModemPort), 5, std::string("COM2\0", 5));
  EXPECT_EQ(pc::FakeMachine::ReadHostFile("SETUP/ADM.GWS"), expected);
  EXPECT_EQ(AdminCacheFlag(), kAdminLoaded);
  char buffer[80] = {};
  EXPECT_TRUE(GetComplementaryModemPort(buffer).found);
  EXPECT_STREQ(buffer, "COM2");
}

TEST_F(SetupStoreTest, SetterReloadsACacheLoadedBefore) {
  WriteAdmin(Admin("Old name", "example.org", "40", "COM1"));
  char buffer[80] = {};
  ASSERT_TRUE(GetAdminName(buffer).found);
  WriteAdmin(Admin("New name", "example.org", "40", "COM1"));
  EXPECT_TRUE(SetComplementaryModemPort("COM2").status.ok());
  EXPECT_TRUE(GetAdminName(buffer).found);
  EXPECT_STREQ(buffer, "New name");
}

TEST_F(SetupStoreTest, SetterWithoutFileAnswersNotFound) {
  EXPECT_EQ(SetComplementaryModemPort("COM1").status.error_number(), ENOENT);
  EXPECT_EQ(AdminCacheFlag(), kAdminNotLoaded);
  EXPECT_FALSE(pc::PathExists("SETUP\\ADM.GWS"));
}

TEST_F(SetupStoreTest, SetterWriteFailureIsFatal) {
  WriteAdmin(Admin("Operator", "example.org", "40", "COM1"));
  fake_.files.FailAll(pc::HostOp::kWrite, ENOSPC);
  EXPECT_EXIT(ReportIfFatal(SetComplementaryModemPort("COM2")), ::testing::ExitedWithCode(8),
              "^SETUPMGR - Cannot write admin file: No space left on device\n$");
  fake_.files.FailAll(pc::HostOp::kWrite, 0);
  fake_.files.FailNth(pc::HostOp::kSeek, 1, EIO);
  EXPECT_EXIT(ReportIfFatal(SetComplementaryModemPort("COM2")), ::testing::ExitedWithCode(13),
              "^SETUPMGR - Cannot read admin file: Input/output error\n$");
}

}  // namespace
}  // namespace setup
