#include "driver/install.h"

#include <string>

#include "common/console_output.h"
#include "common/message_catalogue.h"
#include "common/text_area.h"
#include "common/version.h"
#include "driver/driver_messages.h"
#include "driver/driver_options.h"
#include "driver/resident_driver.h"
#include "driver_link/driver_link.h"
#include "pc/bios/interrupt_socket.h"
#include "pc/bios/resident.h"
#include "pc/bios/rtc.h"
#include "pc/bios/serial_port.h"
#include "pc/host/console.h"
#include "pc/host/error.h"
#include "pc/host/host_files.h"
#include "pc/host/run_dir.h"
#include "pc/machine.h"
#include "setup/setup_store.h"

namespace driver {
namespace {

using common::ArgLong;
using common::ArgNumber;

constexpr int kStopTimeoutMs = 5000;
constexpr size_t kInstalledLineBytes = 80;

bool Debug() { return common::Flags().debugTrace != 0; }

std::string PortName(int port) {
  return "COM" + std::to_string(port) + " (" + pc::M().serial->DeviceName(port) + ")";
}

// A console line naming what failed and the system's text for its error.
void FailureLine(const std::string& what, const pc::Status& failure) {
  common::ConsoleLine(what + ": " + pc::ErrorText(failure.error_number()));
}

// ", process 1234 (telexsim)" for the process that the port's lock file
// names; empty when it names none that runs.
std::string HolderClause(int port) {
  pc::PortHolder holder = pc::M().serial->Holder(port);
  if (holder.pid <= 0) return "";
  std::string clause = ", process " + std::to_string(holder.pid);
  if (!holder.program.empty()) clause += " (" + holder.program + ")";
  return clause;
}

// True when the three vectors hold the handlers' offsets.
bool VectorsInPlace(const PortAddresses& a) {
  const struct {
    uint8_t vector;
    uint16_t offset;
  } wanted[] = {{a.vector, kReceiveHandlerOffset},
                {kGetVector, kGetHandlerOffset},
                {kPutVector, kPutHandlerOffset}};
  if (pc::M().rtc == nullptr) return false;
  for (const auto& w : wanted) {
    pc::FarPointer value;
    if (!pc::M().rtc->GetVector(w.vector, &value).ok() || value.offset != w.offset) return false;
  }
  return true;
}

pc::Status SetVectors(const PortAddresses& a) {
  pc::RealTimeClock* rtc = pc::M().rtc;
  if (rtc == nullptr) return pc::Status::Error(ENOSYS, "set vector", "IVT");
  const pc::FarPointer receive{kCodeSegment, kReceiveHandlerOffset};
  const pc::FarPointer get{kCodeSegment, kGetHandlerOffset};
  const pc::FarPointer put{kCodeSegment, kPutHandlerOffset};
  pc::Status status = rtc->SetVector(a.vector, receive);
  if (status.ok()) status = rtc->SetVector(kGetVector, get);
  if (status.ok()) status = rtc->SetVector(kPutVector, put);
  return status;
}

void PrintResidentStatus(const driver_link::DriverStatus& m) {
  pc::OutF("Resident on COM%d: %u waiting, flow %s, attention %u, %lu lost on a full ring%s\n",
           m.port, static_cast<unsigned>(m.waiting), m.flowState == kXoff ? "XOFF" : "XON",
           static_cast<unsigned>(m.attentionFlag), static_cast<unsigned long>(m.overruns),
           m.deviceOpen != 0 ? "" : ", device gone");
}

int Install(const DriverOptions& options) {
  // 1. The port.
  int port = ChoosePort(options.portChoice);
  if (port == 0) {
    common::EntryLine(kNoPortEntry);
    return kExitFailed;
  }
  PortAddresses a = AddressesOf(port);

  // A resident that answers for this port with its vectors in place is the
  // installed driver; one that answers otherwise no longer receives what
  // the vectors lead to, and the new copy replaces it.
  pc::ResidentMessage resident = driver_link::RequestMessage(driver_link::Request::kStatus);
  bool answers = pc::ResidentRequest(driver_link::kSocketName, &resident).ok();
  bool installed = answers && driver_link::StatusOf(resident).port == port && VectorsInPlace(a);
  if (answers && !installed) {
    if (pc::Status stopped = pc::StopResident(driver_link::kSocketName, kStopTimeoutMs); !stopped.ok()) {
      FailureLine("Cannot replace the resident driver", stopped);
      return kExitFailed;
    }
  }

  // 2. Initialise the port: through the resident, which holds it, or here.
  uint16_t status = 0;
  std::unique_ptr<pc::SerialPort> device;
  if (installed) {
    pc::ResidentMessage reinit = driver_link::RequestMessage(driver_link::Request::kReinit);
    if (pc::Status reached = pc::ResidentRequest(driver_link::kSocketName, &reinit); !reached.ok()) {
      FailureLine("Cannot reach the resident driver", reached);
      return kExitFailed;
    }
    status = driver_link::StatusOf(reinit).portStatus;
    resident = reinit;
    if (reinit.error != 0) {
      // The resident opens the device again as soon as it is back.
      FailureLine("Cannot initialise " + PortName(port), pc::Status::Error(reinit.error, "initialise", PortName(port)));
    }
  } else {
    if (pc::Status opened = pc::M().serial->Open(port, &device); !opened.ok()) {
      if (opened.error_number() == EBUSY) {
        common::ConsoleLine(PortName(port) + " is held by another program" + HolderClause(port));
      } else {
        FailureLine("Cannot open " + PortName(port), opened);
      }
      return kExitFailed;
    }
    if (pc::Status initialised = device->Initialise(driver_link::kAdapterLineParams, &status); !initialised.ok()) {
      FailureLine("Cannot initialise " + PortName(port), initialised);
      return kExitFailed;
    }
  }
  if (Debug()) common::PrintEntry(kPortInitialisedEntry, {ArgNumber(port), ArgNumber(status), ArgNumber(kInitMask)});

  // 3. Vector and registers.
  if (Debug()) {
    common::PrintEntry(kReceiveVectorEntry, {ArgNumber(a.vector)});
    common::PrintEntry(kRegisterBaseEntry, {ArgNumber(a.base)});
    common::PrintEntry(kRegistersEntry, {ArgNumber(a.dataPort), ArgNumber(a.lineStatusPort)});
    common::PrintEntry(kRingEntry, {ArgNumber(kDataSegment), ArgNumber(kRingOffset), ArgNumber(kRingBytes)});
  }

  // 4. Already installed: the resident has re-initialised the port and
  // receives on; its ring, indexes and flowState are kept.
  if (installed) {
    common::EntryLine(kAlreadyInstalledEntry);
    if (Debug()) {
      common::PrintEntry(kHandlersInPlaceEntry);
      PrintResidentStatus(driver_link::StatusOf(resident));
    }
    return kExitInstalled;
  }

  // 5 and 6. A first start receives what arrives from now on. A driver
  // started again takes back the ring it kept on disk, and what the port
  // received while no driver ran belongs after it. The resident serves the
  // vectors, and the table records them.
  std::string ring_path;
  pc::RunDirFile(driver_link::kRingFileName, &ring_path).IgnoreError();  // empty: no ring kept
  pc::HostStat ring_stat;
  bool ring_kept = !ring_path.empty() && pc::M().files->Stat(ring_path, &ring_stat).ok();
  if (!ring_kept) {
    if (pc::Status discarded = device->DiscardInput(); !discarded.ok()) {
      FailureLine("Cannot initialise " + PortName(port), discarded);
      return kExitFailed;
    }
  }
  ResidentDriver resident_driver(pc::M().serial, port, std::move(device), status);
  if (!ring_path.empty()) {
    if (pc::Status kept = resident_driver.KeepRingAt(ring_path); !kept.ok()) {
      common::ConsoleLine("The ring is kept in memory only: " + ring_path + ": " +
                          pc::ErrorText(kept.error_number()));
    }
  }
  if (pc::Status resident_now = pc::BecomeResident(&resident_driver, driver_link::kSocketName, driver_link::kPidFileName);
      !resident_now.ok()) {
    std::string socket_path;
    pc::InterruptSocketPath(driver_link::kSocketName, &socket_path).IgnoreError();  // empty: not named
    FailureLine(socket_path.empty() ? std::string("Cannot stay resident") : "Cannot stay resident at " + socket_path,
                resident_now);
    return kExitFailed;
  }
  resident_driver.Abandon();  // the resident holds the port now
  if (pc::Status set = SetVectors(a); !set.ok()) {
    FailureLine("Cannot set the interrupt vectors", set);
    pc::StopResident(driver_link::kSocketName, kStopTimeoutMs).IgnoreError();  // the failure to set is the one told
    return kExitFailed;
  }
  if (Debug()) {
    common::PrintEntry(kReceiveVectorSetEntry, {ArgNumber(a.vector), ArgNumber(kCodeSegment), ArgNumber(kReceiveHandlerOffset)});
    common::PrintEntry(kVectorSetEntry, {ArgNumber(kGetVector), ArgNumber(kCodeSegment), ArgNumber(kGetHandlerOffset)});
    common::PrintEntry(kVectorSetEntry, {ArgNumber(kPutVector), ArgNumber(kCodeSegment), ArgNumber(kPutHandlerOffset)});
  }

  // 7. The installed line, formatted into its 80-byte buffer.
  std::string line = common::FormatEntry(kInstalledEntry, {ArgNumber(port), ArgNumber(status)});
  if (line.size() > kInstalledLineBytes - 1) line.resize(kInstalledLineBytes - 1);
  common::ConsoleLine(line);

  // 8. Stay resident.
  if (Debug()) common::PrintEntry(kResidentEntry, {ArgLong(kResidentBytes)});
  return kExitInstalled;
}

}  // namespace

PortAddresses AddressesOf(int port) {
  PortAddresses a;
  a.base = static_cast<uint16_t>(0x2F0 + (2 - port) * 0x100);
  a.dataPort = static_cast<uint16_t>(a.base + 0x08);
  a.interruptEnablePort = static_cast<uint16_t>(a.base + 0x09);
  a.lineControlPort = static_cast<uint16_t>(a.base + 0x0B);
  a.modemControlPort = static_cast<uint16_t>(a.base + 0x0C);
  a.lineStatusPort = static_cast<uint16_t>(a.base + 0x0D);
  a.modemStatusPort = static_cast<uint16_t>(a.base + 0x0E);
  a.vector = static_cast<uint8_t>(0x0B + (2 - port));
  a.maskBit = static_cast<uint8_t>(port == 1 ? 4 : 3);
  return a;
}

int ChoosePort(int port_choice) {
  if (port_choice == 1 || port_choice == 2) {
    // The port given is used even when the setup cannot record it.
    setup::ReportIfFatal(setup::SetComplementaryModemPort(port_choice == 1 ? "COM1" : "COM2"));
    return port_choice;
  }
  char text[setup::kSettingTextSize] = {};
  if (!setup::ReportIfFatal(setup::GetComplementaryModemPort(text, sizeof text)).found) {
    if (Debug()) pc::Out("Complementary modem port not defined.\n");
    return 0;
  }
  // The number starts at the fourth character, after "COM".
  std::string_view port_text = common::AreaText(text);
  int number = port_text.size() > 3 ? common::ParseDecimal16(port_text.substr(3)) : 0;
  if (number == 0) {
    if (Debug()) pc::Out("Bad complementary modem port.\n");
    return 0;
  }
  return number == 1 ? 1 : 2;
}

int StartDriver(int argc, const char* const* argv) {
  common::MessageCatalogue& catalogue = common::Catalogue();
  if (common::LoadCatalogue(common::kDriverCatalogueFile, &catalogue, common::kDriverEntryCount) != 0) {
    return kExitFailed;
  }
  DriverOptions options = ReadDriverOptions(argc, argv);
  common::SetBanner(common::kBannerVersion, "KAVLODRV", "");
  common::PrintBanner();
  if (Debug()) common::PrintEntry(kDebugNoticeEntry);
  if (common::Flags().verbose != 0) common::PrintEntry(kVerboseNoticeEntry);
  return Install(options);
}

}  // namespace driver
