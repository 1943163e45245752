// The location numbers of the server's fatal exits, all in one table. A
// fatal report prints the number of the place where the run ended; each
// place has its own name here, and a fatal exit takes nothing else.
#pragma once

namespace server {

enum class FatalLocation : int {
  // Reception (ReceiveIncoming).
  kCollect = 296,
  kCaptureAppend = 303,
  kCaptureAppendClose = 305,
  // The marker scan of the capture file (ScanMarkers).
  kScanOpen = 1060,
  kScanPosition = 1084,
  kScanClose = 1086,
  // Routing (RouteIncoming).
  kRouteCaptureOpen = 1119,
  kRouteCaptureSeek = 1146,
  kRouteTelexOpen = 1166,
  kRouteTelexWithoutFirstByte = 1170,
  kRouteTelexWhole = 1174,
  kRouteTelexClose = 1178,
  kRouteRecipientRecord = 1193,
  kRouteAdminRatherRecord = 1202,
  kRouteAdminRecord = 1219,
  kRouteListClose = 1225,
  kRouteCaptureClose = 1226,
  // The commit of a routing (CommitRouting, FinishRouting): its journal,
  // and the capture removed once the journal holds its telexes.
  kRouteJournalWrite = 1227,
  kRouteJournalRead = 1228,
  kRouteJournalMark = 1229,
  kCaptureRemove = 1230,
  kRouteJournalRemove = 1231,
  // The preparing pass over OUTLIST (PrepareOutgoing).
  kPrepareListOpen = 216,
  kPrepareListWrite = 240,
  kPrepareListClose = 243,
  kPrepareListReplace = 244,
  // The formatter (FormatTelex and its mail header strip).
  kFormatTelexOpen = 336,
  kFormatBanner = 337,
  kFormatDate = 340,
  kFormatFrom = 342,
  kFormatAttention = 343,
  kFormatTelexClose = 350,
  kStripTempOpen = 623,
  kStripSubject = 652,
  kStripBody = 660,
  kStripRead = 662,
  kStripTempClose = 663,
  kStripDelete = 664,
  kStripRename = 665,
  // The size check (CheckMessageSize).
  kSizeLength = 378,
  kSizeClose = 381,
  // The conversion (LoadConversionTable, ConvertMessage).
  kLanguageClose = 480,
  kTableRead = 496,
  kConvertedOpen = 513,
  kConvertSeparator = 523,
  kConvertLine = 550,
  kConvertMarker = 555,
  kConvertPartRead = 560,
  kConvertPartEnd = 561,
  kConvertedClose = 566,
  kConvertRename = 571,
  // The transmitting pass over OUTLIST (TransmitOutgoing).
  kTransmitListOpen = 258,
  kTransmitListWrite = 278,
  kTransmitListClose = 281,
  kTransmitListReplace = 282,
  // Sending one telex (SendTelex).
  kDrainOverflow = 690,
  kDrainCaptureOpen = 695,
  kDrainCaptureWrite = 696,
  kDrainCaptureClose = 697,
  kSendTelexRead = 771,
  kSendTelexClose = 772,
  // The call record "TELEX.CAL" of a call that is up (call_record.h).
  kCallRecordWrite = 775,
  kCallRecordRead = 776,
  // The trace log (AppendTrace).
  kTraceLogOpen = 1546,
  kTraceLogWrite = 1549,
  kTraceLogClose = 1550,
  // The setup check of the run (CheckSetup).
  kCheckSetup = 1597,
  // The driver's link, when the driver cannot be reached at all.
  kDriverUnreachable = 2101,
  // Kept reading into the capture (TakeIntoCapture, SettleTakenMark): the
  // mark "TELEX.TKN" and a capture cut back to its length before an append
  // that was cut short.
  kTakenMarkWrite = 2110,
  kTakenMarkRead = 2111,
  kTakenCaptureCut = 2112,
  kTakenMarkRemove = 2113,
};

// The number a fatal report prints.
constexpr int LocationNumber(FatalLocation location) { return static_cast<int>(location); }

}  // namespace server
