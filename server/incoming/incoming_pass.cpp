#include "server/incoming/incoming_pass.h"

#include <algorithm>
#include <vector>

#include "pc/dos/dos_path.h"
#include "server/core/capture_file.h"
#include "server/core/fatal.h"
#include "server/incoming/incoming_markers.h"
#include "server/incoming/routing.h"
#include "server/incoming/routing_commit.h"
#include "server/line/adapter_exchange.h"
#include "server/line/kept_capture.h"

namespace server {
namespace {

// Routes whatever the capture file holds and removes it, as one commit.
void RouteCapture(std::string_view service_name) {
  int64_t size_bytes = 0;
  if (!pc::FileSize(kCaptureFile, &size_bytes).ok()) return;
  if (size_bytes > 0) {
    MarkerTable table;
    ExitIfFatal(ScanMarkers(&table));
    PairMarkers(&table);
    ExitIfFatal(RouteIncoming(table, service_name));
  } else {
    pc::DeleteFile(kCaptureFile).IgnoreError();
  }
}

}  // namespace

void ReceiveIncoming(std::string_view service_name) {
  // A routing that an earlier run left unfinished is ended first, before
  // the capture file can take new characters; then an append that a kill
  // interrupted is settled with the driver.
  ExitIfFatal(FinishRouting());
  ExitIfFatal(SettleTakenMark());

  // The characters stay in the driver until they are in the capture on the
  // disk, even when the run ends here.
  std::vector<char> buffer(kReceiveBufferBytes);
  TelexStatus status =
      TakeIntoCapture(buffer.data(), buffer.size(),
                      {FatalLocation::kCaptureAppend, FatalLocation::kCaptureAppendClose,
                       FatalLocation::kCaptureAppendClose});
  std::string_view collected(buffer.data(),
                             static_cast<size_t>(std::find(buffer.begin(), buffer.end(), '\0') - buffer.begin()));
  if (status != TelexStatus::Ok) FatalStatus(status, FatalLocation::kCollect);

  // The reset's and the poll's answers are read by kept reading too: a
  // telex that comes with them goes into the capture, not into an answer.
  if (!collected.empty()) {
    if (collected.find("ENTER RESET") != std::string_view::npos) ResetAdapterReading(ReadAnswerKeepingTelexes);
    if (collected.find("HOST FAULT") != std::string_view::npos) ResetAdapterReading(ReadAnswerKeepingTelexes);
    RouteCapture(service_name);
    return;
  }
  // Nothing came. What an earlier run or a transmission left in the capture
  // file is routed first, so that an adapter which no longer answers (the
  // reset below then ends the run) cannot hold it back.
  RouteCapture(service_name);
  if (PollAdapterReading(ReadAnswerKeepingTelexes) == TelexStatus::UnexpectedCharacter) {
    ResetAdapterReading(ReadAnswerKeepingTelexes);
  }
}

}  // namespace server
