#include "testing/sim_harness.h"

#include "common/console_output.h"
#include "common/message_catalogue.h"
#include "common/version.h"
#include "server/core/run_settings.h"
#include "testing/test_home.h"

namespace adapter {

HarnessOptions PacedOptions() {
  HarnessOptions options;
  options.model.char_ms = kTelexCharMs;
  options.model.line_char_ms = kTelexCharMs;
  return options;
}

SimHarness::SimHarness(HarnessOptions options)
    : adapter(options.model), in_process_(&driver, &uart_), interrupts_(&in_process_) {
  start_ms_ = machine.clock.NowMs();
  gateway_dir_ = machine.EnterTempDir();
  // The driver's socket directory, should anything ask for it.
  machine.env.values["KAVLO_RUNDIR"] = gateway_dir_;
  machine.machine.interrupts = &interrupts_;
  uart_.model = &adapter;
  uart_.clock = &machine.clock;
  uart_.state = &driver;
  machine.clock.AddTicker([this](int64_t now_ms) { DeliverDue(now_ms); });

  common::ResetConsoleState();
  server::SetDefaultOptions();
  server::ResetRunSettings();
  common::SetBanner(common::kBannerVersion, "KAVLOMAR", "");
  if (options.load_catalogue) {
    tests::TestHome home;
    home.dataFiles = {common::kServerCatalogueFile};
    catalogue_loaded_ = home.Build() && common::LoadCatalogue(common::kServerCatalogueFile, &common::Catalogue(),
                                                              common::kServerEntryCount) == 0;
  }
}

SimHarness::~SimHarness() {
  common::ResetConsoleState();
  server::SetDefaultOptions();
  server::ResetRunSettings();
}

void SimHarness::Run(int64_t ms) { machine.clock.Advance(ms); }

bool SimHarness::SetRule(std::string_view text, std::string* error) {
  std::string number;
  NumberRule rule;
  if (pc::Status read = ParseNumberRule(text, &number, &rule); !read.ok()) {
    if (error != nullptr) *error = read.ToString();
    return false;
  }
  adapter.SetRule(number, rule);
  return true;
}

int SimHarness::QueueIncoming(std::string text, int64_t delay_ms) {
  return adapter.QueueIncoming(std::move(text), NowMs() + delay_ms);
}

void SimHarness::Inject(const std::string& bytes, int64_t delay_ms) { adapter.Inject(bytes, NowMs() + delay_ms); }

std::vector<CallRecord> SimHarness::AcceptedTelexes() const {
  std::vector<CallRecord> accepted;
  for (const CallRecord& call : adapter.Calls()) {
    if (call.result == CallResult::kAccepted) accepted.push_back(call);
  }
  return accepted;
}

void SimHarness::LineUart::Transmit(uint8_t ch) {
  model->Receive(ch, clock->NowMs());
  std::string flow;
  model->TakeFlowControl(&flow);
  for (char c : flow) driver::ReceiveCharacter(state, driver::kDataReady, static_cast<uint8_t>(c));
}

pc::Status SimHarness::CountingInterrupts::Call(uint8_t vector, pc::InterruptRegs* regs) {
  if (vector == driver::kGetVector) ++gets;
  if (vector == driver::kPutVector) ++puts;
  return inner->Call(vector, regs);
}

void SimHarness::DeliverDue(int64_t now_ms) {
  std::string out;
  adapter.TakeOutput(now_ms, &out);
  for (char ch : out) driver::ReceiveCharacter(&driver, driver::kDataReady, static_cast<uint8_t>(ch));
  // The driver's receive handler takes every character as it arrives.
  adapter.OutputTaken();
}

}  // namespace adapter
