/*
 * Runs installer code in a death test and lets the parent process examine the screens it drew.
 * SetUp connects the fake machine to the bed's files, drives, screen and keyboard, and a recorder
 * writes each changed screen to a numbered host file. What the child changes in memory is lost
 * when it exits, so pictures and bell counts travel through those files; LoadShots reads the
 * pictures back for Find and Saw. Disks, gateway and keys have to be prepared before RunToEnd.
 */
#include "testing/installer/installer_bed.h"

#include <cstdlib>
#include <cstring>

#include "installer/install_sequence.h"
#include "pc/dos/dos_path.h"
#include "pc/machine.h"
#include "testing/faulty_host_files.h"
#include "testing/test_home.h"

namespace installer {
namespace {

// Keeps a picture of every presentation that changed the screen, in host
// files that outlive the death test's child.
class ShotRecorder : public pc::ScreenPresenter {
 public:
  explicit ShotRecorder(std::string dir) : dir_(std::move(dir)) {}
  void Show(pc::Screen& screen) override {
    std::string cells;
    for (int row = 0; row < pc::kScreenRows; ++row) {
      for (int column = 0; column < pc::kScreenColumns; ++column) {
        pc::Cell cell = screen.CellAt(row, column);
        cells.push_back(static_cast<char>(cell.ch));
        cells.push_back(static_cast<char>(cell.attr));
      }
    }
    // Compares with the last picture only, so a screen that comes back later is stored again under
    // a new number.
    if (cells == last_) return;
    last_ = cells;
    // Numbers start at 1 and leave no gap; LoadShots depends on this, as it stops at the first
    // missing file.
    pc::FakeMachine::WriteHostFile(dir_ + "/shot" + std::to_string(++count_), cells);
  }
  void Bell() override {
    // Holds the running total, which bells() reads back as a number.
    pc::FakeMachine::WriteHostFile(dir_ + "/bells", std::to_string(++bells_));
  }

 private:
  std::string dir_;
  std::string last_;
  int count_ = 0;
  int bells_ = 0;
};

}  // namespace

std::string Shot::Text(int row, int column, int length) const {
  std::string text;
  for (int i = 0; i < length; ++i) {
    // A row takes 160 bytes, two for each column: row 2, column 5 is at 320 + 10 = 330. A length
    // that passes column 79 runs on into the next row.
    size_t at = static_cast<size_t>(row * 160 + (column + i) * 2);
    // Past the end of the picture the text is filled with NULs, so a short or empty picture can be
    // searched without reading out of bounds.
    text.push_back(at < cells.size() ? cells[at] : '\0');
  }
  return text;
}

uint8_t Shot::Attr(int row, int column) const {
  // The attribute follows its character, so row 2, column 5 has it at 331.
  size_t at = static_cast<size_t>(row * 160 + column * 2 + 1);
  return at < cells.size() ? static_cast<uint8_t>(cells[at]) : 0;
}

bool Shot::Shows(int row, int column, const std::string& text, int attr) const {
  if (Text(row, column, static_cast<int>(text.size())) != text) return false;
  if (attr < 0) return true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (Attr(row, column + static_cast<int>(i)) != attr) return false;
  }
  return true;
}

std::string Shot::Dump() const {
  std::string out;
  for (int row = 0; row < pc::kScreenRows; ++row) {
    for (int column = 0; column < pc::kScreenColumns; ++column) {
      out.append(pc::Cp437ToUtf8(static_cast<uint8_t>(Text(row, column, 1)[0])));
    }
    out.push_back('\n');
  }
  return out;
}

pc::Status SpaceFiles::FreeSpace(const std::string& path, uint64_t* bytes) {
  uint64_t ignored = 0;
  // Going through the base class lets a failure chosen for this operation still reach the caller;
  // only the figure is replaced.
  if (pc::Status status = pc::FaultyHostFiles::FreeSpace(path, &ignored); !status.ok()) return status;
  *bytes = free_bytes;
  return pc::Status::Ok();
}

void InstallerTest::SetUp() {
  root_ = fake_.EnterTempDir();
  fake_.machine.files = &space_;
  fake_.machine.env = &drives_;
  fake_.machine.screen = &screen_;
  fake_.machine.keyboard = &keyboard_;
  // This is the same folder as root_ + "/SHOTS" below and is made before the recorder can write
  // its first picture.
  pc::MakeDirectory("C:\\SHOTS").IgnoreError();
  recorder_ = std::make_unique<ShotRecorder>(root_ + "/SHOTS");
  screen_.SetPresenter(recorder_.get());
  StartScreen(inst_);
}

std::string InstallerTest::SetupBytes(setup::SetupKind kind,
                                      const std::vector<std::string>& records) {
  std::string bytes = tests::SetupHeaderBytes(kind);
  for (const std::string& r : records) bytes += r;
  return bytes;
}

std::string InstallerTest::DriverRecord(const std::string& name, char fill) {
  std::string r(sizeof(setup::DriverRecord), fill);
  // Replaces as many bytes as it puts in, so the record keeps its size: MODEM and its NUL take
  // bytes 2 to 7, and the rest stays `fill`.
  r.replace(2, name.size() + 1, name + '\0');
  return r;
}

std::string InstallerTest::ServiceRecord(const std::string& name, const std::string& driver_list,
                                         char fill) {
  std::string r(sizeof(setup::ServiceRecord), fill);
  // The name has to fit its field with the NUL; a longer one would run over the fields that
  // follow.
  r.replace(offsetof(setup::ServiceRecord, serviceName), name.size() + 1, name + '\0');
  r.replace(offsetof(setup::ServiceRecord, driverList), driver_list.size() + 1, driver_list + '\0');
  return r;
}

void InstallerTest::MakeGateway() {
  tests::TestHome home;
  home.batchLoop = "@echo off\r\n:startup\r\n:start\r\nrem the gateway's programs\r\ngoto start\r\n";
  std::string info(444, '\0');
  // The values run 0, 7, 14 and wrap at 256, so byte 37 holds 259 - 256 = 3. No value repeats
  // within 256 bytes, which makes shifted data show.
  for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<char>(i * 7);
  home.gatewayInfo = info + "tail";
  home.drivers = {tests::FromBytes<setup::DriverRecord>(DriverRecord("MODEM"))};
  home.services = {tests::FromBytes<setup::ServiceRecord>(ServiceRecord("FAX", "FAXDRV"))};
  ASSERT_TRUE(home.Build(Host("GWY")));
}

DiskFile InstallerTest::SourceFile(int disk, const std::string& name, const std::string& bytes) {
  pc::MakeDirectory("C:\\SRC").IgnoreError();
  Write("SRC/" + name, bytes);
  DiskFile file;
  file.disk = disk;
  file.from = "C:\\SRC\\" + name;
  file.name = name;
  return file;
}

std::string InstallerTest::DiskFolder(int disk) const {
  return root_ + "/DISKS/disk" + std::to_string(disk);
}

void InstallerTest::MakeDisks(const std::vector<DiskFile>& files) {
  pc::MakeDirectory("C:\\DISKS").IgnoreError();
  pc::Status status = WriteDiskSet("C:\\DISKS", files);
  ASSERT_TRUE(status.ok()) << status.ToString();
  fake_.env.values["KAVLO_DRIVE_A"] = DiskFolder(1);
}

void InstallerTest::Keys(const std::string& script) {
  std::vector<pc::ScriptStep> steps;
  std::string error;
  // A failed ASSERT leaves only this method: the test goes on, with no keys added.
  ASSERT_EQ(pc::ParseKeyScript(script, &steps, &error), 0) << error;
  keyboard_.Add(steps);
}

void InstallerTest::RunToEnd(const std::function<void()>& body) {
  // `body` has to end the program itself with status 1. If it returns, the exit with 99 makes the
  // check fail instead of letting the child run on into the rest of the test.
  EXPECT_EXIT(
      {
        body();
        pc::Err("returned\n");
        pc::Exit(99);
      },
      ::testing::ExitedWithCode(1), "");
  // Runs in the parent once the child has ended, so the picture files are complete.
  LoadShots();
}

void InstallerTest::LoadShots() {
  shots_.clear();
  for (int i = 1;; ++i) {
    std::string path = Host("SHOTS/shot" + std::to_string(i));
    if (!pc::FakeMachine::HostFileExists(path)) break;
    shots_.push_back(Shot{pc::FakeMachine::ReadHostFile(path)});
  }
}

void InstallerTest::RunInstaller() {
  RunToEnd([] { RunInstallation(); });
}

const Shot* InstallerTest::Find(int row, int column, const std::string& text, int attr) const {
  for (const Shot& shot : shots_) {
    if (shot.Shows(row, column, text, attr)) return &shot;
  }
  return nullptr;
}

bool InstallerTest::Saw(const std::string& text) const {
  for (const Shot& shot : shots_) {
    for (int row = 0; row < pc::kScreenRows; ++row) {
      // Searches row by row, so text that wraps onto the next row is not found.
      if (shot.Text(row, 0, pc::kScreenColumns).find(text) != std::string::npos) return true;
    }
  }
  return false;
}

int InstallerTest::bells() const {
  std::string text = Read("SHOTS/bells");
  return std::atoi(text.c_str());
}

}  // namespace installer
