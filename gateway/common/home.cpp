#include "gateway/common/home.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "formats/home_layout.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "pc/host/console.h"
#include "pc/host/environment.h"
#include "pc/host/error.h"
#include "pc/host/host_files.h"
#include "pc/host/program_dir.h"
#include "pc/machine.h"
#include "setup/setup_records.h"

namespace gateway {

const char* const kBatchLoopLines[] = {
    "@echo off",
    "rem The gateway's batch loop: its programs run in turn, again and again.",
    ":startup",
    ":start",
    "rem The gateway's own programs run here.",
    "rem Housekeeping, once a day: finished mail older than 30 days to the archive.",
    kHousekeepingLine,
    "goto start",
    nullptr,
};

namespace {

constexpr size_t kGatewayInfoBytes = 444;
constexpr size_t kBatchTimeOffset = 440;

void Complain(const std::string& what, int error) {
  pc::ErrF("gwy: %s: %s\n", what.c_str(), pc::ErrorText(error).c_str());
}

// Writes `bytes` as the whole of the DOS file `path` (binary).
int WriteWholeFile(std::string_view path, const void* bytes, size_t size) {
  pc::DosFile file;
  pc::Status status = file.Open(path, "wb");
  if (status.ok()) {
    status = file.Write(bytes, size) == size ? pc::Status::Ok() : file.status();
    pc::Status closed = file.Close();
    if (status.ok()) status = closed;
  }
  if (!status.ok()) {
    Complain(std::string(path), status.error_number());
    return -1;
  }
  return 0;
}

// Copies the host file `host_path` into the DOS file `dos_path`, byte for byte.
int CopyFromHost(const std::string& host_path, std::string_view dos_path) {
  std::string bytes;
  if (int e = pc::ReadFileWhole(pc::M().files, host_path, SIZE_MAX, &bytes).error_number()) {
    Complain(host_path, e);
    return -1;
  }
  return WriteWholeFile(dos_path, bytes.data(), bytes.size());
}

bool HostFileExists(const std::string& host_path) {
  pc::HostStat st;
  return pc::M().files->Stat(host_path, &st).ok() && !st.is_directory;
}

// The first word of a "LANGUAGE" file: the name of its conversion table.
std::string TableName(const std::string& host_language) {
  pc::HostFile file(pc::M().files);
  if (!file.Open(host_language, pc::OpenFlag::kRead).ok()) return "";
  char buf[80] = {};
  size_t got = 0;
  pc::M().files->Read(file.handle(), buf, sizeof buf - 1, &got).IgnoreError();
  file.Close().IgnoreError();
  std::string word;
  for (size_t i = 0; i < got && word.size() < 64; ++i) {
    char c = buf[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0x1A) {
      if (word.empty() && c != '\r' && c != '\n') continue;
      break;
    }
    word.push_back(c);
  }
  return word;
}

int WriteTextLines(std::string_view path, const char* const* lines) {
  pc::DosFile file;
  pc::Status status = file.Open(path, "w");
  if (status.ok()) {
    for (const char* const* line = lines; *line != nullptr && status.ok(); ++line) {
      status = file.Puts(*line);
      if (status.ok()) status = file.Puts("\n");
    }
    pc::Status closed = file.Close();
    if (status.ok()) status = closed;
  }
  if (!status.ok()) Complain(std::string(path), status.error_number());
  return status.ok() ? 0 : -1;
}

int WriteSetupFiles() {
  const setup::SetupKind kinds[] = {setup::SetupKind::kAdministration, setup::SetupKind::kService,
                                    setup::SetupKind::kDriver, setup::SetupKind::kSchedule};
  for (setup::SetupKind kind : kinds) {
    std::string_view path = setup::SetupFilePath(kind);
    setup::GatewayFileHeader header = setup::MakeSetupHeader(kind, path);
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    // The administration file holds its one record from the start.
    if (kind == setup::SetupKind::kAdministration) bytes.append(sizeof(setup::AdminRecord), '\0');
    if (WriteWholeFile(path, bytes.data(), bytes.size()) != 0) return -1;
  }
  return 0;
}

int WriteGatewayInfo() {
  uint8_t info[kGatewayInfoBytes] = {};
  const char text[] = "Gateway installation information\r\n\x1a";
  std::memcpy(info, text, sizeof text - 1);
  int64_t batch_time = 0;
  if (!pc::FileTime("GWY.BAT", &batch_time).ok()) batch_time = 0;
  uint32_t t = static_cast<uint32_t>(batch_time);
  for (int i = 0; i < 4; ++i) info[kBatchTimeOffset + i] = static_cast<uint8_t>(t >> (8 * i));
  return WriteWholeFile("GWYINFO.DAT", info, sizeof info);
}

}  // namespace

bool IsGatewayHome() { return pc::IsDirectory(formats::kSetupDir) && pc::IsDirectory(formats::kTransitDir); }

int RequireGatewayHome() {
  if (IsGatewayHome()) return 0;
  std::string cwd;
  if (pc::Status status = pc::M().files->GetCwd(&cwd); !status.ok()) {
    Complain("the current directory", status.error_number());
    return -1;
  }
  pc::ErrF("gwy: not a gateway home: %s (give one with -C DIR, or make one with gwy init DIR)\n", cwd.c_str());
  return -1;
}

pc::Status EnterHome(const std::string& host_dir) {
  pc::Status status = pc::M().files->ChDir(host_dir);
  if (!status.ok()) Complain(host_dir, status.error_number());
  return status;
}

std::string DataDir(const std::string& option) {
  std::string dir = option.empty() ? pc::GetSetting("KAVLO_DATA_DIR") : option;
  if (dir.empty()) {
    // Beside the programs: <prefix>/data in a build, <prefix>/share/kavlo when installed.
    std::string bin;
    if (!pc::ProgramDir(&bin).ok() || bin.empty()) return "data";
    size_t slash = bin.rfind('/');
    std::string parent = slash == std::string::npos || slash == 0 ? std::string() : bin.substr(0, slash);
    dir = parent + "/data";
    if (!HostFileExists(dir + "/kavlomar.msg") && HostFileExists(parent + "/share/kavlo/kavlomar.msg")) {
      dir = parent + "/share/kavlo";
    }
  }
  // A relative folder is taken from where gwy was started, before it changes
  // into the new home.
  std::string cwd;
  if (dir[0] != '/' && pc::M().files->GetCwd(&cwd).ok()) dir = cwd + "/" + dir;
  return dir;
}

CommandStatus InitHome(const std::string& host_dir, const std::string& data_dir) {
  pc::HostFiles* files = pc::M().files;
  for (const char* catalogue : {"kavlomar.msg", "kavlodrv.msg"}) {
    if (!HostFileExists(data_dir + "/" + catalogue)) {
      pc::ErrF("gwy: %s has no %s (give the data folder with --data or KAVLO_DATA_DIR)\n",
               data_dir.c_str(), catalogue);
      return CommandStatus::kFailed;
    }
  }
  int e = files->MakeDir(host_dir).error_number();
  if (e == ENOENT) {
    std::string parent = host_dir;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    size_t slash = parent.rfind('/');
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
    pc::ErrF("gwy: cannot make the gateway home %s: the folder %s does not exist (make it first: mkdir -p %s)\n",
             host_dir.c_str(), parent.c_str(), parent.c_str());
    return CommandStatus::kFailed;
  }
  if (e != 0 && e != EEXIST) {
    Complain(host_dir, e);
    return CommandStatus::kFailed;
  }
  if (!EnterHome(host_dir).ok()) return CommandStatus::kFailed;
  if (pc::PathExists(formats::kSetupDir) || pc::PathExists("GWY.BAT")) {
    pc::ErrF("gwy: %s already holds a gateway home\n", host_dir.c_str());
    return CommandStatus::kFailed;
  }
  std::string folders;
  for (const char* dir : formats::kHomeFolders) {
    if (pc::Status status = pc::MakeDirectory(dir); !status.ok()) {
      Complain(dir, status.error_number());
      return CommandStatus::kFailed;
    }
    folders.append(" ").append(dir);
  }
  if (WriteSetupFiles() != 0) return CommandStatus::kFailed;
  if (WriteTextLines("GWY.BAT", kBatchLoopLines) != 0) return CommandStatus::kFailed;
  if (WriteTextLines("GWY.DAT", kBatchLoopLines) != 0) return CommandStatus::kFailed;
  if (WriteGatewayInfo() != 0) return CommandStatus::kFailed;

  std::string copied;
  for (const char* catalogue : {"kavlomar.msg", "kavlodrv.msg"}) {
    if (CopyFromHost(data_dir + "/" + catalogue, catalogue) != 0) return CommandStatus::kFailed;
    copied.append(" ").append(catalogue);
  }
  // What was made, for the one who made it.
  auto tell = [&] {
    pc::OutF("gwy: made the gateway home %s:\n", host_dir.c_str());
    pc::OutF("  folders:%s\n", folders.c_str());
    pc::Out("  setup files: SETUP\\ADM.GWS, SRV.GWS, DRV.GWS and SCH.GWS, empty\n");
    pc::OutF("  the batch loop GWY.BAT with its companion GWY.DAT (its housekeeping line: %s), GWYINFO.DAT\n",
             kHousekeepingLine);
    pc::OutF("  from %s:%s\n", data_dir.c_str(), copied.c_str());
  };
  std::string language = data_dir + "/LANGUAGE";
  if (!HostFileExists(language)) {
    tell();
    pc::ErrF("gwy: warning: %s has no LANGUAGE file; outgoing mail cannot be converted\n",
             data_dir.c_str());
    return CommandStatus::kDone;
  }
  if (CopyFromHost(language, "LANGUAGE") != 0) return CommandStatus::kFailed;
  copied.append(" LANGUAGE");
  std::string table = TableName(language);
  if (table.empty() || !HostFileExists(data_dir + "/" + table)) {
    tell();
    pc::ErrF("gwy: warning: the conversion table named by %s is not in %s\n", language.c_str(),
             data_dir.c_str());
    return CommandStatus::kDone;
  }
  if (CopyFromHost(data_dir + "/" + table, table) != 0) return CommandStatus::kFailed;
  copied.append(" ").append(table);
  tell();
  return CommandStatus::kDone;
}

}  // namespace gateway
