#include "pc/bios/printer.h"

#include <cerrno>

#include "pc/host/environment.h"
#include "pc/host/host_files.h"
#include "pc/host/process.h"
#include "pc/host/run_dir.h"
#include "pc/machine.h"

namespace pc {
namespace {

constexpr const char* kPrinterSetting = "KAVLO_PRN";
constexpr const char* kDefaultPrinterFile = "PRN";
// A shell reports a program that could not be started with this status.
constexpr int kNotStartedStatus = 127;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> SplitAtBlanks(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    size_t begin = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > begin) words.emplace_back(text.substr(begin, i - begin));
  }
  return words;
}

class HostPrinter : public Printer {
 public:
  Status Begin() override {
    Cancel();
    if (Status status = ParsePrinterSetting(GetSetting(kPrinterSetting), &target_); !status.ok()) return status;
    if (target_.is_program) return Status::Ok();
    return M().files->Open(target_.path, OpenFlag::kWrite | OpenFlag::kCreate | OpenFlag::kAppend, &handle_);
  }

  Status Write(std::string_view bytes) override {
    if (target_.is_program) {
      job_.append(bytes);
      return Status::Ok();
    }
    if (handle_ < 0) return Failed(EBADF);
    while (!bytes.empty()) {
      size_t put = 0;
      Status status = M().files->Write(handle_, bytes.data(), bytes.size(), &put);
      if (!status.ok()) return status;
      if (put == 0) return Failed(EIO);
      bytes.remove_prefix(put);
    }
    return Status::Ok();
  }

  Status End() override {
    if (!target_.is_program) {
      if (handle_ < 0) return Failed(EBADF);
      Status status = M().files->Close(handle_);
      handle_ = -1;
      return status;
    }
    ProcessSpec spec;
    spec.program = target_.path;
    spec.args = target_.args;
    spec.stdin_data = std::move(job_);
    job_.clear();
    ProcessResult result;
    if (Status status = RunProcess(spec, &result); !status.ok()) return status;
    if (result.exit_code == 0) return Status::Ok();
    return Failed(result.exit_code == kNotStartedStatus ? ENOENT : EIO);
  }

  void Cancel() override {
    job_.clear();
    if (handle_ >= 0) M().files->Close(handle_).IgnoreError();
    handle_ = -1;
  }

 private:
  Status Failed(int error) const { return Status::Error(error, "print", target_.path); }

  PrinterTarget target_;
  int handle_ = -1;
  std::string job_;
};

}  // namespace

Status ParsePrinterSetting(std::string_view setting, PrinterTarget* target) {
  *target = PrinterTarget{};
  if (setting.empty()) return RunDirFile(kDefaultPrinterFile, &target->path);
  if (setting.front() != '|') {
    target->path = std::string(setting);
    return Status::Ok();
  }
  std::vector<std::string> words = SplitAtBlanks(setting.substr(1));
  if (words.empty()) return Status::Error(EINVAL, "print", kPrinterSetting);
  target->is_program = true;
  target->path = words.front();
  target->args.assign(words.begin() + 1, words.end());
  return Status::Ok();
}

Printer* PosixPrinter() {
  static HostPrinter printer;
  return &printer;
}

}  // namespace pc
