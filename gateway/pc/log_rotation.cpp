#include "gateway/pc/log_rotation.h"

#include <cerrno>

#include "common/decimal.h"
#include "formats/home_layout.h"
#include "pc/dos/dos_path.h"
#include "pc/host/console.h"
#include "pc/host/environment.h"
#include "pc/host/error.h"
#include "server/line/trace_log.h"

namespace gateway {
namespace {

constexpr int kMostKept = 99;
constexpr int64_t kMostLimitKb = 1024 * 1024;  // 1 GB

int64_t ReadNumber(const char* name, int64_t fallback, int64_t least, int64_t most) {
  std::string text = pc::GetSetting(name);
  if (text.empty()) return fallback;
  uint64_t value = 0;
  if (text.size() <= 10 && most >= 0 && common::ReadDecimal(text, static_cast<uint64_t>(most), &value) &&
      static_cast<int64_t>(value) >= least) {
    return static_cast<int64_t>(value);
  }
  pc::ErrF("gwy: %s=%s is not a whole number from %lld to %lld; %lld is used\n", name, text.c_str(),
           static_cast<long long>(least), static_cast<long long>(most), static_cast<long long>(fallback));
  return fallback;
}

bool Fail(const std::string& what, const pc::Status& why) {
  pc::ErrF("gwy: the trace log's rotation: %s: %s\n", what.c_str(), pc::ErrorText(why.error_number()).c_str());
  return false;
}

// One step of a rotation, and the folder's entries on the disk after it, so
// that a kill or a power cut leaves the steps done so far and no others.
bool Step(pc::Status result, const std::string& what) {
  if (!result.ok()) return Fail(what, result);
  if (pc::Status synced = pc::SyncFolderOf(server::kTraceLog); !synced.ok()) return Fail(formats::kLogDir, synced);
  return true;
}

}  // namespace

TraceLimits TraceLimitsFromSettings() {
  TraceLimits limits;
  limits.limit_bytes = ReadNumber("KAVLO_TRACE_LIMIT_KB", limits.limit_bytes / 1024, 1, kMostLimitKb) * 1024;
  limits.keep = static_cast<int>(ReadNumber("KAVLO_TRACE_KEEP", limits.keep, 0, kMostKept));
  return limits;
}

std::string OldTraceLogPath(int n) { return std::string("LOG\\TRACE.") + std::to_string(n); }

Rotation RotateTraceLog(const TraceLimits& limits) {
  int64_t size_bytes = 0;
  if (pc::Status sized = pc::FileSize(server::kTraceLog, &size_bytes); !sized.ok()) {
    if (sized.error_number() == ENOENT) return Rotation::kNotDue;
    Fail(server::kTraceLog, sized);
    return Rotation::kFailed;
  }
  if (size_bytes < limits.limit_bytes) return Rotation::kNotDue;
  if (limits.keep == 0) {
    return Step(pc::DeleteFile(server::kTraceLog), server::kTraceLog) ? Rotation::kRotated : Rotation::kFailed;
  }
  // The first free place among the old logs. A rotation that was cut short
  // left one where it stopped: it goes on from there, and the oldest log is
  // removed only when every place is taken.
  int free = 1;
  while (free <= limits.keep && pc::PathExists(OldTraceLogPath(free))) ++free;
  if (free > limits.keep) {
    free = limits.keep;
    if (!Step(pc::DeleteFile(OldTraceLogPath(free)), OldTraceLogPath(free))) return Rotation::kFailed;
  }
  for (int n = free - 1; n >= 1; --n) {
    if (!Step(pc::RenameFile(OldTraceLogPath(n), OldTraceLogPath(n + 1)), OldTraceLogPath(n))) {
      return Rotation::kFailed;
    }
  }
  if (!Step(pc::RenameFile(server::kTraceLog, OldTraceLogPath(1)), server::kTraceLog)) return Rotation::kFailed;
  return Rotation::kRotated;
}

}  // namespace gateway
