/*
 * Checks the text that AppendTrace leaves in the log and how a run ends when the log cannot be
 * opened. The expected times equal the two timestamps in UTC, so the first test needs a clock
 * whose local time is UTC.
 */
#include "server/line/trace_log.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text_area.h"
#include "pc/dos/dos_path.h"
#include "testing/server/outgoing_gateway.h"

namespace server {
namespace {

class TraceLogTest : public ::testing::Test {
 protected:
  OutgoingGateway gateway;
};

TEST_F(TraceLogTest, EntriesAreAppendedInTheirFixedColumns) {
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\1234.FLT", "SMITH", "JONES", "123456 ACME", 0);
  record.state = lists::TransitState::Rejected;
  ExitIfFatal(AppendTrace(record, TelexStatus::MessageOversized, 707580309));  // Wed Jun  3 14:05:09 1992

  // Values longer than their columns: the sender is cut to 20 characters and the address to 15.
  lists::TransitRecord second = QueuedMail("TELEX", "MAIL\\" + std::string(40, '9') + ".FLT",
                                    "a.very.long.sender.name@example", "JONES", "1234567890123456789", 12);
  common::SetAreaText(second.telexFile, "OUTGOING\\TLX99999999.000");
  ExitIfFatal(AppendTrace(second, TelexStatus::ReadyForTransmission, 1700000000));  // Tue Nov 14 22:13:20 2023

  // Short values are padded on the left in the first line of an entry, and the code is in
  // hexadecimal.
  EXPECT_EQ(OutgoingGateway::Read("LOG/TRACE.LOG"),
            " 3 Jun 92 14:05:09  TELEX                 SMITH      123456 ACME  Status: 03 00\r\n"
            "                   E00B  MAIL\\1234.FLT                                     \r\n"
            "\r\n"
            "14 Nov 23 22:13:20  TELEX  a.very.long.sender.n  123456789012345  Status: 02 12\r\n"
            "                   E015  MAIL\\9999999999999999999999999 OUTGOING\\TLX9999999\r\n"
            "\r\n");
}

TEST_F(TraceLogTest, MissingLogDirectoryEndsTheRunNamingTheFile) {
  ASSERT_TRUE(pc::ChangeDirectory("MAIL").ok());  // a directory without LOG
  lists::TransitRecord record = QueuedMail("TELEX", "MAIL\\1.FLT", "SMITH", "JONES", "123456", 3);
  // The exit code is the errno of the failed open. The four backslashes are one literal backslash
  // once C++ and the regular expression have each halved them.
  EXPECT_EXIT(ExitIfFatal(AppendTrace(record, TelexStatus::Ok, 0)), ::testing::ExitedWithCode(ENOENT),
              "LOG\\\\TRACE.LOG: No such file or directory");
}

}  // namespace
}  // namespace server
