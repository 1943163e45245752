// Test bed of the installer: a gateway on drive C and install disks in a
// fake machine, a headless screen whose every presentation is kept as a
// picture, a key script, and runs that end the program inside a death test
// with their pictures read back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "installer/disk_set.h"
#include "installer/install_screen.h"
#include "pc/bios/keyboard.h"
#include "pc/bios/screen.h"
#include "pc/dos/disk_media.h"
#include "testing/fake_machine.h"
#include "testing/faulty_host_files.h"

namespace installer {

// One picture of the screen.
struct Shot {
  std::string cells;  // 4000 bytes: character, attribute, row by row
  std::string Text(int row, int column, int length) const;
  uint8_t Attr(int row, int column) const;
  // True when `text` stands at (row, column), in `attr` unless that is -1.
  bool Shows(int row, int column, const std::string& text, int attr = -1) const;
  // The shot as text, for failure messages.
  std::string Dump() const;
};

// Free space of every drive as a test sets it (1 MB unless told).
class SpaceFiles : public pc::FaultyHostFiles {
 public:
  explicit SpaceFiles(pc::HostFiles* base) : pc::FaultyHostFiles(base) {}
  pc::Status FreeSpace(const std::string& path, uint64_t* bytes) override;
  uint64_t free_bytes = 1'000'000;
};

class InstallerTest : public ::testing::Test {
 public:
  void SetUp() override;

  // The standard gateway: GWY.BAT and GWY.DAT with the batch loop, a
  // 444-byte GWYINFO.DAT, DRV.GWS with a MODEM driver, SRV.GWS with a FAX
  // service.
  void MakeGateway();
  // Disks in C:\DISKS (disk1, disk2, ...) with the templates; drive A holds disk 1.
  void MakeDisks(const std::vector<DiskFile>& files);
  // A file to put on a disk: written to C:\SRC\<name> with `bytes`.
  DiskFile SourceFile(int disk, const std::string& name, const std::string& bytes);
  // The host folder of disk n.
  std::string DiskFolder(int disk) const;
  // The key script of the run (ParseKeyScript form).
  void Keys(const std::string& script);
  // Runs `body` in a death test that must end with exit status 1, then reads
  // the pictures it took.
  void RunToEnd(const std::function<void()>& body);
  // Reads the pictures taken so far.
  void LoadShots();
  // The whole installation from the first screen.
  void RunInstaller();

  // The first picture showing `text` at (row, column) (and in `attr`), or nullptr.
  const Shot* Find(int row, int column, const std::string& text, int attr = -1) const;
  // True when some picture shows `text` anywhere.
  bool Saw(const std::string& text) const;
  int bells() const;

  // Host paths and files under drive C.
  std::string Host(const std::string& path) const { return root_ + "/" + path; }
  std::string Read(const std::string& path) const { return pc::FakeMachine::ReadHostFile(Host(path)); }
  void Write(const std::string& path, const std::string& bytes) const {
    pc::FakeMachine::WriteHostFile(Host(path), bytes);
  }
  bool Exists(const std::string& path) const { return pc::FakeMachine::HostFileExists(Host(path)); }

  // Setup file bytes: a header of `kind` followed by the records.
  static std::string SetupBytes(setup::SetupKind kind, const std::vector<std::string>& records);
  static std::string DriverRecord(const std::string& name, char fill = 'd');
  static std::string ServiceRecord(const std::string& name, const std::string& driver_list,
                                   char fill = 's');

  pc::FakeMachine fake_;
  SpaceFiles space_{&fake_.files};
  pc::RemovableDrives drives_{&fake_.env};
  pc::Screen screen_{3};
  pc::ScriptKeyboard keyboard_{{}, &drives_};
  Installer inst_;
  std::vector<Shot> shots_;
  std::string root_;
  std::unique_ptr<pc::ScreenPresenter> recorder_;
};

}  // namespace installer
