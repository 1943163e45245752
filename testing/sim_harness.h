// The in-process simulation of the adapter link: a machine of fakes with its
// virtual clock, the resident driver's core serving 0xF1 and 0xF2 in the
// same process, and the adapter model on the other side of the driver's
// UART. Protocol tests of the server run against it at once and always the
// same way: a 60-second silence is a step of the virtual clock.
//
// How time passes: the adapter's characters reach the driver's ring only
// when the virtual clock advances (every WaitChar pause does), in steps of
// at most 10 ms; a character due at a time is in the ring after the step
// that reaches it. The host's characters reach the adapter at once, and an
// XON or XOFF the adapter sends in answer reaches the driver at once too
// (as on the PC, where it arrives while the put request waits for the
// transmitter and is taken in right after it).
//
// Usage:
//   adapter::SimHarness sim;                       // instant adapter, catalogue loaded
//   sim.SetRule("123456=busy:2");                  // first two calls busy
//   sim.QueueIncoming("ATTN: SMITH\r\nHELLO\r\n"); // delivered as SOH ... ETX
//   server::TelexStatus s = server::PollAdapter(); // runs on the virtual clock
//   sim.Received();                                // what the adapter got
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter_model.h"
#include "driver/driver_core.h"
#include "pc/bios/soft_interrupts.h"
#include "testing/fake_machine.h"
#include "testing/in_process_driver.h"

namespace adapter {

struct HarnessOptions {
  ModelSettings model;          // the adapter's settings; output at once by default
  bool load_catalogue = true;   // put "kavlomar.msg" into the gateway directory and load it
};

// Options for an adapter paced at the telex line's 50 baud.
HarnessOptions PacedOptions();

class SimHarness {
 public:
  // Installs the machine, makes a new gateway directory and enters it,
  // resets the console state and the server's options, sets the server's
  // banner and (by default) loads its catalogue. Nothing survives it.
  explicit SimHarness(HarnessOptions options = {});
  // Puts back the console state and the server's options; the machine
  // leaves and removes the gateway directory.
  ~SimHarness();
  SimHarness(const SimHarness&) = delete;
  SimHarness& operator=(const SimHarness&) = delete;

  // Advances the virtual clock by `ms`; the adapter answers as time passes.
  void Run(int64_t ms);
  int64_t NowMs() const { return machine.clock.NowMs(); }
  // Virtual milliseconds since the harness was made.
  int64_t ElapsedMs() const { return NowMs() - start_ms_; }

  // A rule for a number (see call_rules.h); the text form answers false
  // when it does not parse (the reason in *error when given).
  void SetRule(const std::string& number, const NumberRule& rule) { adapter.SetRule(number, rule); }
  bool SetRule(std::string_view text, std::string* error = nullptr);
  // A telex from the line, delivered once `delay_ms` from now have passed
  // and the host is quiet. Returns its number for adapter.Delivered(), or 0
  // when the adapter's memory has no room for it.
  int QueueIncoming(std::string text, int64_t delay_ms = 0);
  // Raw characters from the adapter, `delay_ms` from now (after what is
  // already queued).
  void Inject(const std::string& bytes, int64_t delay_ms = 0);
  // The adapter's Data Set Ready line (on at the start).
  void SetDataSetReady(bool on) { uart_.dsr = on; }
  // The UART takes `chars` more characters and then fails every send (the
  // driver answers an error); -1 puts it right again.
  void FailSendsAfter(int chars) { uart_.sends_left = chars; }

  // Everything the adapter received from the host.
  const std::string& Received() const { return adapter.HostInput(); }
  // The telexes the adapter accepted (ACK given), with number and answerback.
  std::vector<CallRecord> AcceptedTelexes() const;
  // Requests the server issued: 0xF1 and 0xF2 (each retry counts).
  int GetRequests() const { return interrupts_.gets; }
  int PutRequests() const { return interrupts_.puts; }
  // What the server printed on standard output.
  std::string& Out() { return machine.console.out; }
  bool CatalogueLoaded() const { return catalogue_loaded_; }
  const std::string& GatewayDir() const { return gateway_dir_; }

  pc::FakeMachine machine;
  driver::DriverState driver;
  AdapterModel adapter;

 private:
  // The driver's UART: what the host sends goes to the adapter model.
  struct LineUart : driver::Uart {
    AdapterModel* model = nullptr;
    pc::VirtualClock* clock = nullptr;
    bool dsr = true;
    int sends_left = -1;
    bool DataSetReady() override { return dsr; }
    driver::DriverState* state = nullptr;
    void Transmit(uint8_t ch) override;
    bool TrySend(uint8_t ch) override {
      if (sends_left == 0) return false;
      if (sends_left > 0) --sends_left;
      Transmit(ch);
      return true;
    }
  };
  struct CountingInterrupts : pc::SoftInterrupts {
    explicit CountingInterrupts(driver::InProcessInterrupts* inner) : inner(inner) {}
    pc::Status Call(uint8_t vector, pc::InterruptRegs* regs) override;
    pc::Status Request(uint8_t kind, pc::InterruptRegs* regs) override { return inner->Request(kind, regs); }
    driver::InProcessInterrupts* inner;
    int gets = 0;
    int puts = 0;
  };
  void DeliverDue(int64_t now_ms);

  LineUart uart_;
  driver::InProcessInterrupts in_process_;
  CountingInterrupts interrupts_;
  std::string gateway_dir_;
  bool catalogue_loaded_ = false;
  int64_t start_ms_ = 0;
};

}  // namespace adapter
