#include "pc/bios/rtc.h"

#include <cerrno>
#include <cstdio>

#include "pc/host/clock.h"
#include "pc/host/host_files.h"
#include "pc/host/run_dir.h"
#include "pc/machine.h"

namespace pc {
namespace {

constexpr const char* kAlarmFile = "ALARM";
constexpr const char* kVectorFile = "IVT";


std::string Join(const std::string& dir, const char* name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Reads at most `size` bytes from the start of a host file into `buf`, with
// the count read in `*length`.
Status ReadHead(const std::string& path, char* buf, size_t size, int* length) {
  HostFiles* files = M().files;
  int handle = -1;
  Status status = files->Open(path, OpenFlag::kRead, &handle);
  if (!status.ok()) return status;
  size_t got = 0;
  status = files->Read(handle, buf, size, &got);
  files->Close(handle).IgnoreError();
  *length = static_cast<int>(got);
  return status;
}

// Writes `text` as the whole new content of `path`, replacing it in one step.
Status ReplaceFile(const std::string& path, const std::string& text) {
  HostFiles* files = M().files;
  std::string temp = path + ".new";
  int handle = -1;
  Status status = files->Open(temp, OpenFlag::kWrite | OpenFlag::kCreate | OpenFlag::kTruncate, &handle);
  if (!status.ok()) return status;
  size_t put = 0;
  status = files->Write(handle, text.data(), text.size(), &put);
  if (status.ok() && put != text.size()) status = Status::Error(EIO, "write", temp);
  if (status.ok()) status = files->Sync(handle);
  Status closed = files->Close(handle);
  if (status.ok()) status = closed;
  if (status.ok()) status = files->Rename(temp, path);
  if (!status.ok()) files->Remove(temp).IgnoreError();
  return status;
}

int ParseAlarm(const char* text, int length, RtcAlarm* alarm) {
  // "HH:MM:SS\n": exactly nine bytes.
  if (length != 9 || text[2] != ':' || text[5] != ':' || text[8] != '\n') return -1;
  int values[3] = {};
  for (int i = 0; i < 3; ++i) {
    char tens = text[3 * i];
    char ones = text[3 * i + 1];
    if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return -1;
    values[i] = (tens - '0') * 10 + (ones - '0');
  }
  if (values[0] > 23 || values[1] > 59 || values[2] > 59) return -1;
  *alarm = RtcAlarm{true, values[0], values[1], values[2]};
  return 0;
}

Status LoadAlarm(const std::string& dir, RtcAlarm* alarm) {
  *alarm = RtcAlarm{};
  char text[16] = {};
  int length = 0;
  const std::string path = Join(dir, kAlarmFile);
  Status status = ReadHead(path, text, sizeof text, &length);
  if (status.error_number() == ENOENT) return Status::Ok();  // no alarm set
  if (!status.ok()) return status;
  if (ParseAlarm(text, length, alarm) != 0) return Status::Error(EINVAL, "read", path);
  return Status::Ok();
}

class StateDirClock : public RealTimeClock {
 public:
  explicit StateDirClock(std::string dir) : dir_(std::move(dir)) {}

  void Int1A(ClockRegs* regs) override {
    RtcAlarm alarm;
    // An alarm file that cannot be read holds no alarm that could go off.
    if (regs->ah == kSetAlarm || regs->ah == kCancelAlarm) LoadAlarm(dir_, &alarm).IgnoreError();
    if (!RunClockFunction(regs, true, &alarm)) return;
    if (alarm.set) {
      char line[16] = {};
      std::snprintf(line, sizeof line, "%02d:%02d:%02d\n", alarm.hour, alarm.minute, alarm.second);
      // The BIOS call answers a failure with carry alone.
      if (!ReplaceFile(Join(dir_, kAlarmFile), line).ok()) regs->carry = true;
    } else {
      // A cancel that cannot remove the file still clears carry, as the BIOS does.
      M().files->Remove(Join(dir_, kAlarmFile)).IgnoreError();
    }
  }

  Status GetVector(uint8_t vector, FarPointer* value) override {
    *value = FarPointer{};
    HostFiles* files = M().files;
    int handle = -1;
    Status status = files->Open(Join(dir_, kVectorFile), OpenFlag::kRead, &handle);
    if (status.error_number() == ENOENT) return Status::Ok();  // a table never written holds zeros
    if (!status.ok()) return status;
    uint8_t bytes[4] = {};
    int64_t position = 0;
    size_t got = 0;
    status = files->Seek(handle, 4 * static_cast<int64_t>(vector), 0, &position);
    if (status.ok()) status = files->Read(handle, bytes, sizeof bytes, &got);
    files->Close(handle).IgnoreError();
    if (!status.ok()) return status;
    // Bytes past the end of the file are zero.
    value->offset = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    value->segment = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
    return Status::Ok();
  }

  Status SetVector(uint8_t vector, FarPointer value) override {
    HostFiles* files = M().files;
    int handle = -1;
    Status status = files->Open(Join(dir_, kVectorFile),
                                OpenFlag::kRead | OpenFlag::kWrite | OpenFlag::kCreate, &handle);
    if (!status.ok()) return status;
    const uint8_t bytes[4] = {static_cast<uint8_t>(value.offset & 0xFF),
                              static_cast<uint8_t>(value.offset >> 8),
                              static_cast<uint8_t>(value.segment & 0xFF),
                              static_cast<uint8_t>(value.segment >> 8)};
    int64_t position = 0;
    size_t put = 0;
    status = files->Seek(handle, 4 * static_cast<int64_t>(vector), 0, &position);
    if (status.ok()) status = files->Write(handle, bytes, sizeof bytes, &put);
    if (status.ok() && put != sizeof bytes) status = Status::Error(EIO, "write", kVectorFile);
    Status closed = files->Close(handle);
    if (status.ok()) status = closed;
    return status;
  }

 private:
  std::string dir_;
};

// The real clock: the state directory is found on first use, so that a
// program that never touches the clock never needs it.
class PosixClockInRunDir : public RealTimeClock {
 public:
  void Int1A(ClockRegs* regs) override {
    if (RealTimeClock* clock = Clock()) {
      clock->Int1A(regs);
      return;
    }
    // Without its state directory the clock still tells the time, but keeps no alarm.
    RtcAlarm none;
    RunClockFunction(regs, regs->ah != kSetAlarm, &none);
  }
  Status GetVector(uint8_t vector, FarPointer* value) override {
    *value = FarPointer{};
    RealTimeClock* clock = nullptr;
    Status status = Clock(&clock);
    return status.ok() ? clock->GetVector(vector, value) : status;
  }
  Status SetVector(uint8_t vector, FarPointer value) override {
    RealTimeClock* clock = nullptr;
    Status status = Clock(&clock);
    return status.ok() ? clock->SetVector(vector, value) : status;
  }

 private:
  RealTimeClock* Clock() {
    RealTimeClock* clock = nullptr;
    Clock(&clock).IgnoreError();  // nullptr: no state directory
    return clock;
  }
  Status Clock(RealTimeClock** clock) {
    if (!clock_) {
      std::string dir;
      if (Status status = RunDir(&dir); !status.ok()) return status;
      clock_ = MakeStateDirClock(dir);
    }
    *clock = clock_.get();
    return Status::Ok();
  }
  std::unique_ptr<RealTimeClock> clock_;
};

}  // namespace

bool RunClockFunction(ClockRegs* regs, bool has_alarm, RtcAlarm* alarm) {
  switch (regs->ah) {
    case kReadClockTime: {
      LocalTime now = LocalNow();
      regs->ch = ToBcd(now.hour);
      regs->cl = ToBcd(now.minute);
      regs->dh = ToBcd(now.second > 59 ? 59 : now.second);
      regs->dl = 0;
      regs->carry = false;
      return false;
    }
    case kSetAlarm: {
      int hour = FromBcd(regs->ch);
      int minute = FromBcd(regs->cl);
      int second = FromBcd(regs->dh);
      bool valid = hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 &&
                   second <= 59;
      if (!has_alarm || alarm->set || !valid) {
        regs->carry = true;
        return false;
      }
      *alarm = RtcAlarm{true, hour, minute, second};
      regs->carry = false;
      return true;
    }
    case kCancelAlarm:
      regs->carry = false;
      if (!alarm->set) return false;
      *alarm = RtcAlarm{};
      return true;
    default:
      regs->carry = true;
      return false;
  }
}

uint8_t ToBcd(int value) { return static_cast<uint8_t>((value / 10) << 4 | (value % 10)); }

int FromBcd(uint8_t bcd) {
  int tens = bcd >> 4;
  int ones = bcd & 0x0F;
  if (tens > 9 || ones > 9) return -1;
  return tens * 10 + ones;
}

RealTimeClock* PosixRealTimeClock() {
  static PosixClockInRunDir clock;
  return &clock;
}

std::unique_ptr<RealTimeClock> MakeStateDirClock(const std::string& state_dir) {
  return std::make_unique<StateDirClock>(state_dir);
}

Status ReadAlarmFile(const std::string& state_dir, RtcAlarm* alarm) {
  Status status = LoadAlarm(state_dir, alarm);
  if (!status.ok()) *alarm = RtcAlarm{};
  return status;
}

}  // namespace pc
