#include "installer/setup_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/dos/dos_path.h"
#include "testing/installer/installer_bed.h"

namespace installer {
namespace {

using setup::SetupKind;

class SetupMergeTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    MakeGateway();
    MakeDisks({});
  }
  void DriverFiles(const std::vector<std::string>& gateway, const std::vector<std::string>& tpl) {
    Write("GWY/SETUP/DRV.GWS", SetupBytes(SetupKind::kDriver, gateway));
    Write("DISKS/disk1/GWY/SETUP/DRV.HAS", SetupBytes(SetupKind::kDriver, tpl));
  }
  void ServiceFiles(const std::vector<std::string>& gateway, const std::vector<std::string>& tpl) {
    Write("GWY/SETUP/SRV.GWS", SetupBytes(SetupKind::kService, gateway));
    Write("DISKS/disk1/GWY/SETUP/SRV.HAS", SetupBytes(SetupKind::kService, tpl));
  }
};

TEST_F(SetupMergeTest, DriverMerge) {
  struct Case {
    const char* name;
    std::vector<std::string> gateway;
    std::vector<std::string> tpl;
    std::vector<std::string> after;
  } cases[] = {
      {"HASLER in small letters already there",
       {DriverRecord("MODEM"), DriverRecord("hasler", 'h')},
       {DriverRecord("HASLER", 't')},
       {DriverRecord("MODEM"), DriverRecord("hasler", 'h')}},
      {"two template records",
       {DriverRecord("MODEM")},
       {DriverRecord("HASLER", '1'), DriverRecord("OTHER"), DriverRecord("Hasler", '2')},
       {DriverRecord("MODEM"), DriverRecord("HASLER", '1'), DriverRecord("Hasler", '2')}},
      {"empty gateway file", {}, {DriverRecord("HASLER")}, {DriverRecord("HASLER")}},
      {"template without HASLER", {DriverRecord("MODEM")}, {DriverRecord("X25")}, {DriverRecord("MODEM")}},
      {"partial record at the end of the template",
       {DriverRecord("MODEM")},
       {DriverRecord("HASLER"), DriverRecord("HASLER", 'p').substr(0, 100)},
       {DriverRecord("MODEM"), DriverRecord("HASLER")}},
  };
  for (const Case& c : cases) {
    DriverFiles(c.gateway, c.tpl);
    std::string before = Read("GWY/SETUP/DRV.GWS");
    EXPECT_EQ(MergeDriverFile(inst_), 0) << c.name;
    EXPECT_EQ(Read("GWY/SETUP/DRV.GWS"), SetupBytes(SetupKind::kDriver, c.after)) << c.name;
    EXPECT_EQ(Read("GWY/SETUP/DRV.OLD"), before) << c.name;
  }
}

TEST_F(SetupMergeTest, DriverHeaderIsKeptByteForByte) {
  std::string odd_header(246, 'H');
  Write("GWY/SETUP/DRV.GWS", odd_header + DriverRecord("MODEM"));
  Write("DISKS/disk1/GWY/SETUP/DRV.HAS", std::string(246, 'T') + DriverRecord("HASLER"));
  MergeDriverFile(inst_);
  EXPECT_EQ(Read("GWY/SETUP/DRV.GWS"), odd_header + DriverRecord("MODEM") + DriverRecord("HASLER"));
}

// The driver list area of a service record as it must come out: `text`, its
// terminator, and the old bytes behind it.
std::string WithList(std::string record, const std::string& text) {
  record.replace(162, text.size() + 1, text + '\0');
  return record;
}

TEST_F(SetupMergeTest, ServiceMerge) {
  std::string full_list(75, 'L');  // 75 + ",HASLER" leaves no room for the terminator
  std::string telex_tpl = ServiceRecord("TELEX", "HASLER", 't');
  struct Case {
    const char* name;
    std::vector<std::string> gateway;
    std::vector<std::string> tpl;
    std::vector<std::string> after;
  } cases[] = {
      {"HASLER already after another driver",
       {ServiceRecord("TELEX", "MODEM,HASLER")},
       {telex_tpl},
       {ServiceRecord("TELEX", "MODEM,HASLER")}},
      {"one other driver",
       {ServiceRecord("FAX", "FAXDRV"), ServiceRecord("telex", "MODEM")},
       {telex_tpl},
       {ServiceRecord("FAX", "FAXDRV"), WithList(ServiceRecord("telex", "MODEM"), "MODEM,HASLER")}},
      {"HASLER in small letters only",
       {ServiceRecord("TELEX", "hasler")},
       {telex_tpl},
       {WithList(ServiceRecord("TELEX", "hasler"), "hasler,HASLER")}},
      {"empty list", {ServiceRecord("TELEX", "")}, {telex_tpl}, {WithList(ServiceRecord("TELEX", ""), ",HASLER")}},
      {"no TELEX service", {ServiceRecord("FAX", "FAXDRV")}, {telex_tpl}, {ServiceRecord("FAX", "FAXDRV"), telex_tpl}},
      {"first template record not TELEX",
       {ServiceRecord("FAX", "FAXDRV")},
       {ServiceRecord("EMS", "X"), telex_tpl},
       {ServiceRecord("FAX", "FAXDRV")}},
      {"list without room", {ServiceRecord("TELEX", full_list)}, {telex_tpl}, {ServiceRecord("TELEX", full_list)}},
  };
  for (const Case& c : cases) {
    ServiceFiles(c.gateway, c.tpl);
    std::string before = Read("GWY/SETUP/SRV.GWS");
    EXPECT_EQ(MergeServiceFile(inst_), 0) << c.name;
    EXPECT_EQ(Read("GWY/SETUP/SRV.GWS"), SetupBytes(SetupKind::kService, c.after)) << c.name;
    EXPECT_EQ(Read("GWY/SETUP/SRV.OLD"), before) << c.name;
  }
  LoadShots();
  EXPECT_NE(Find(19, 3, "No room for HASLER in the driver list of the TELEX service."), nullptr);
}

TEST_F(SetupMergeTest, ListAreaWithoutTerminatorIsReadToItsEnd) {
  std::string record = ServiceRecord("TELEX", "");
  record.replace(162, 80, std::string(80, 'Z'));
  ServiceFiles({record}, {ServiceRecord("TELEX", "HASLER")});
  MergeServiceFile(inst_);
  EXPECT_EQ(Read("GWY/SETUP/SRV.GWS"), SetupBytes(SetupKind::kService, {record}));
}

TEST_F(SetupMergeTest, MergeFailuresEndTheInstallation) {
  struct Case {
    const char* name;
    bool driver;
    std::string gateway;  // bytes of the gateway file
    std::string tpl;      // bytes of the template; "-" for none
    const char* message;
  } cases[] = {
      {"template with only a header", false, SetupBytes(SetupKind::kService, {}),
       SetupBytes(SetupKind::kService, {}), "Error reading. Install cancelled."},
      {"short service header", false, std::string(100, 'x'), SetupBytes(SetupKind::kService, {}),
       "Can't read services file. Install cancelled."},
      {"short driver template header", true, SetupBytes(SetupKind::kDriver, {}), std::string(10, 'x'),
       "Can't read driver file. Install cancelled."},
      {"no driver template", true, SetupBytes(SetupKind::kDriver, {}), "-",
       "Install disk defective. Install cancelled."},
      {"no service template", false, SetupBytes(SetupKind::kService, {}), "-",
       "Can't open telex service file to add service "},
  };
  for (const Case& c : cases) {
    const char* gateway = c.driver ? "GWY/SETUP/DRV.GWS" : "GWY/SETUP/SRV.GWS";
    const char* tpl = c.driver ? "DISKS/disk1/GWY/SETUP/DRV.HAS" : "DISKS/disk1/GWY/SETUP/SRV.HAS";
    Write(gateway, c.gateway);
    if (c.tpl == "-") {
      pc::DeleteFile(c.driver ? "A:\\GWY\\SETUP\\DRV.HAS" : "A:\\GWY\\SETUP\\SRV.HAS").IgnoreError();
    } else {
      Write(tpl, c.tpl);
    }
    Keys(" ");
    bool driver = c.driver;
    RunToEnd([this, driver] { driver ? MergeDriverFile(inst_) : MergeServiceFile(inst_); });
    EXPECT_NE(Find(19, 3, c.message, 0x71), nullptr) << c.name;
    EXPECT_NE(Find(24, 26, " PRESS ANY KEY TO EXIT "), nullptr) << c.name;
    EXPECT_EQ(Read(gateway), c.gateway) << c.name;
  }
}

TEST_F(SetupMergeTest, FailedAppendIsReported) {
  ServiceFiles({ServiceRecord("FAX", "FAXDRV")}, {ServiceRecord("TELEX", "HASLER")});
  Keys(" ");
  // Writes: the backup copy (at its close), then the rewritten record with
  // the appended one (at the flush).
  fake_.files.FailNth(pc::HostOp::kWrite, 2, ENOSPC);
  RunToEnd([this] { MergeServiceFile(inst_); });
  EXPECT_NE(Find(19, 3, "Error writing. Install canceled."), nullptr);
  EXPECT_EQ(Read("GWY/SETUP/SRV.OLD"), SetupBytes(SetupKind::kService, {ServiceRecord("FAX", "FAXDRV")}));
}

}  // namespace
}  // namespace installer
