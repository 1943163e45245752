// The fixture of the reception and routing tests (see incoming_gateway.h).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "testing/fake_printer.h"
#include "testing/server/incoming_gateway.h"

namespace server {

class IncomingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = PrepareGateway(&machine_, &console_, &printer_);
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { ResetGatewayState(); }

  pc::FakeMachine machine_;
  ReportingConsole console_;
  pc::FakePrinter printer_;
  std::string dir_;
};

}  // namespace server
