#include "server/incoming/routing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/checked_format.h"
#include "common/helpers.h"
#include "common/text_area.h"
#include "formats/home_layout.h"
#include "lists/transit_list.h"
#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "server/core/capture_file.h"
#include "server/core/fatal.h"
#include "server/core/run_settings.h"
#include "server/incoming/routing_commit.h"
#include "server/line/adapter_exchange.h"

namespace server {
namespace {



// Notices; "%s" is the date text of the pass.
constexpr const char* kRoutedToRecipient = "Telex mail recieved and routed to recipient %s\n";
constexpr const char* kRoutedToAdminRather = "Telex mail routed to admin rather than recipient %s\n";
constexpr const char* kReceivedOn = "Telex mail received on %s\n";
constexpr const char* kNoNetworkRecipient = "Telex mail with no network recipient %s\n";
constexpr const char* kMailDiscarded = "Mail discarded [%s]\n";

// Most bytes of the capture file read at a time.
constexpr size_t kPieceBytes = kReceiveBufferBytes - 1;

// Record numbers are 16 bits; file names use them as they are.
constexpr int kRecordNumbers = 65536;
constexpr int kSecondNumbers = 1000;

struct RoutingPass {
  pc::DosFile capture;
  lists::TransitRecord record = lists::BlankTransitRecord();
  char dateText[32] = {};
  std::vector<char> buffer = std::vector<char>(kReceiveBufferBytes);
  std::set<std::string> claimed;  // the names given to this pass's telexes
  RoutingPlan plan;
};

// Positions the capture file at `start` and reads `length` bytes in pieces
// of the receive buffer, handing each to `use`. A read that comes back short
// ends the run: the telex would lose its end.
template <typename Use>
Fatal ReadCapture(RoutingPass* pass, int64_t start, int64_t length, Use use) {
  if (pc::Status status = pass->capture.Seek(start, pc::Whence::kSet); !status.ok()) {
    return Fatal(kCaptureFile, status, FatalLocation::kRouteCaptureSeek);
  }
  while (length > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(length, kPieceBytes));
    size_t got = pass->capture.Read(pass->buffer.data(), want);
    if (got != want) return Fatal(kCaptureFile, pass->capture.status(), FatalLocation::kRouteCaptureSeek);
    pass->buffer[got] = '\0';
    use(std::string_view(pass->buffer.data(), got));
    length -= static_cast<int64_t>(got);
  }
  return Fatal();
}

void AddRecord(RoutingPass* pass, const char* notice, FatalLocation location) {
  ++pass->record.recordNumber;
  std::string text = common::FormatChecked(notice, {common::ArgText(pass->dateText)}).text;
  common::SetAreaText(pass->record.notice, text);
  pass->plan.records.push_back(RoutedRecord{pass->record, location});
}

void SetRecipient(RoutingPass* pass, std::string_view name) {
  common::SetAreaText(pass->record.recipientName, name.substr(0, kRecipientNameChars));
}

// A telex without one of its markers (telex 0 always counts as started)
// takes the second number 0.
bool GoesToFileZero(const TelexRange& range) { return !range.hasEndMarker || !range.startsAtMarker; }

Fatal RouteTelex(RoutingPass* pass, const TelexRange& range) {
  const int64_t length = std::max<int64_t>(0, range.end - range.start);
  TelexTextScan scan;
  std::string text;
  Fatal read = ReadCapture(pass, range.start, length, [&](std::string_view piece) {
    ScanTelexText(&scan, piece);
    text += piece;
  });
  if (read.failed()) return read;
  // Status answers of the adapter begin with STX: no telex.
  if (scan.hasStx) return Fatal();
  // The SOH that starts a range is not part of the telex.
  if (range.startsAtMarker && !text.empty()) text.erase(0, 1);

  // The computed name may be taken: by a file of an earlier pass (numbers
  // restart when a delivery empties INLIST, and wrap at 16 bits) or by a
  // telex of this pass. A telex never goes into another's file.
  const int second_number = GoesToFileZero(range) ? 0 : range.index + 1;
  std::string name = FreeTelexFileName(pass->record.recordNumber, second_number, pass->claimed);
  if (name.empty()) {
    std::string computed = TelexFileName(pass->record.recordNumber, second_number);
    return Fatal(computed, pc::Status::Error(EEXIST, "open", computed), FatalLocation::kRouteTelexOpen);
  }
  pass->claimed.insert(name);
  const RunSettings& settings = Settings();
  const FatalLocation write_location =
      range.startsAtMarker ? FatalLocation::kRouteTelexWithoutFirstByte : FatalLocation::kRouteTelexWhole;
  pass->plan.files.push_back(RoutedFile{name, std::move(text), write_location, settings.printFlag == 0});
  common::SetAreaText(pass->record.bodyFiles, name);

  if (scan.hasRecipient) SetRecipient(pass, scan.recipient);
  if (settings.routeFlag == 0 && scan.hasRecipient) {
    AddRecord(pass, kRoutedToRecipient, FatalLocation::kRouteRecipientRecord);
  }
  if (settings.routeFlag != 0 && scan.hasRecipient) {
    SetRecipient(pass, common::AreaText(settings.adminName));
    AddRecord(pass, kRoutedToAdminRather, FatalLocation::kRouteAdminRatherRecord);
  }
  // The recipient flag describes this telex alone.
  if (settings.adminFlag == 0 || !scan.hasRecipient) {
    SetRecipient(pass, common::AreaText(settings.adminName));
    const char* notice = kMailDiscarded;
    if (settings.adminFlag == 0 && scan.hasRecipient) {
      notice = kReceivedOn;
    } else if (!scan.hasRecipient && range.hasEndMarker) {
      notice = kNoNetworkRecipient;
    }
    AddRecord(pass, notice, FatalLocation::kRouteAdminRecord);
  }
  return Fatal();
}

// The offset of the first SOH in [from, to), or -1, into `*found`.
Fatal FindStart(RoutingPass* pass, int64_t from, int64_t to, int64_t* found) {
  *found = -1;
  int64_t offset = from;
  return ReadCapture(pass, from, std::max<int64_t>(0, to - from), [&](std::string_view piece) {
    size_t at = piece.find(kSoh);
    if (*found < 0 && at != std::string_view::npos) *found = offset + static_cast<int64_t>(at);
    offset += static_cast<int64_t>(piece.size());
  });
}

// A telex beginning between the ranges of the table (a start that pairing
// dropped, or one beyond the markers recorded) is routed as a telex without
// an end marker, up to `to`.
Fatal RouteUnpairedStart(RoutingPass* pass, int64_t from, int64_t to, int index) {
  if (to <= from) return Fatal();
  int64_t start = -1;
  if (Fatal fatal = FindStart(pass, from, to, &start); fatal.failed() || start < 0) return fatal;
  return RouteTelex(pass, TelexRange{start, to, true, false, index});
}

}  // namespace

std::vector<TelexRange> PlanTelexes(const MarkerTable& table, int64_t length_bytes) {
  const int count = TelexCount(table);
  std::vector<TelexRange> ranges;
  int64_t previous_end = 0;
  for (int i = 0; i < count; ++i) {
    TelexRange range;
    range.index = i;
    range.startsAtMarker = table.starts[i] != 0 || i == 0;
    range.start = range.startsAtMarker ? table.starts[i] : previous_end;
    range.hasEndMarker = table.ends[i] != 0;
    if (range.hasEndMarker) {
      range.end = table.ends[i];
    } else if (i == count - 1) {
      range.end = length_bytes;
    } else {
      range.end = table.starts[i + 1];
    }
    // Reading a range leaves the file at its end (or at its start when empty).
    previous_end = std::max(range.start, range.end);
    ranges.push_back(range);
  }
  return ranges;
}

void ScanTelexText(TelexTextScan* scan, std::string_view piece) {
  using Phase = TelexTextScan::Phase;
  if (piece.find(kStx) != std::string_view::npos) scan->hasStx = true;
  for (char c : piece) {
    switch (scan->phase) {
      case Phase::kKeyword:
        // No proper prefix of "ATTN:" is also its suffix, so a mismatch
        // starts over (at this character when it is an "A").
        if (c == kRecipientKeyword[scan->keywordMatched]) {
          ++scan->keywordMatched;
        } else {
          scan->keywordMatched = c == kRecipientKeyword[0] ? 1 : 0;
        }
        if (scan->keywordMatched == kRecipientKeyword.size()) {
          scan->hasRecipient = true;
          scan->phase = Phase::kSkipCarriageReturns;
        }
        break;
      case Phase::kSkipCarriageReturns:
        if (c == '\r') break;
        scan->phase = Phase::kName;
        [[fallthrough]];
      case Phase::kName:
        if (c == '\r') {
          scan->phase = Phase::kDone;
          break;
        }
        scan->recipient += c;
        if (scan->recipient.size() == kRecipientNameChars) scan->phase = Phase::kDone;
        break;
      case Phase::kDone:
        return;
    }
  }
}

std::string TelexFileName(int record_number, int second_number) {
  return formats::TelexFileName(formats::kIncomingDir, static_cast<uint32_t>(record_number), second_number);
}

std::string FreeTelexFileName(int record_number, int second_number, const std::set<std::string>& claimed) {
  int first = record_number;
  int second = second_number;
  for (int64_t tried = 0; tried < int64_t{kRecordNumbers} * kSecondNumbers; ++tried) {
    std::string name = TelexFileName(first, second);
    if (claimed.count(name) == 0 && !pc::PathExists(name)) return name;
    if (++second == kSecondNumbers) {
      second = 0;
      first = (first + 1) % kRecordNumbers;
    }
  }
  return "";
}

Fatal PlanRouting(const MarkerTable& table, std::string_view service_name, RoutingPlan* plan) {
  RoutingPass pass;
  if (pc::Status status = pass.capture.Open(kCaptureFile, "rb"); !status.ok()) {
    return Fatal(kCaptureFile, status, FatalLocation::kRouteCaptureOpen);
  }

  int listed = 0;
  // A list that cannot be counted numbers the record 0; its append reports the list.
  lists::CountList(lists::kInList, &listed).IgnoreError();
  pass.record.recordNumber = static_cast<uint16_t>(listed);
  common::SetAreaText(pass.record.service, service_name);
  pass.record.state = lists::TransitState::Pending;
  pass.record.triesLeft = 1;
  common::DateTimeText(pass.dateText);

  int64_t length = 0;
  if (pc::Status status = pass.capture.Length(&length); !status.ok()) {
    return Fatal(kCaptureFile, status, FatalLocation::kRouteCaptureSeek);
  }
  pass.plan.captureBytes = length;
  const std::vector<TelexRange> ranges = PlanTelexes(table, length);
  int64_t routed_to = 0;
  for (const TelexRange& range : ranges) {
    if (range.startsAtMarker) {
      if (Fatal fatal = RouteUnpairedStart(&pass, routed_to, range.start, range.index); fatal.failed()) return fatal;
    }
    if (Fatal fatal = RouteTelex(&pass, range); fatal.failed()) return fatal;
    routed_to = std::max(routed_to, std::max(range.start, range.end));
  }
  if (!ranges.empty()) {
    Fatal fatal = RouteUnpairedStart(&pass, routed_to, length, static_cast<int>(ranges.size()));
    if (fatal.failed()) return fatal;
  }

  if (pc::Status status = pass.capture.Close(); !status.ok()) {
    return Fatal(kCaptureFile, status, FatalLocation::kRouteCaptureClose);
  }
  *plan = std::move(pass.plan);
  return Fatal();
}

Fatal RouteIncoming(const MarkerTable& table, std::string_view service_name) {
  RoutingPlan plan;
  if (Fatal fatal = PlanRouting(table, service_name, &plan); fatal.failed()) return fatal;
  return CommitRouting(plan);
}

}  // namespace server
