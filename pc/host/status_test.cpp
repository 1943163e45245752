#include "pc/host/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "pc/host/host_files.h"

namespace pc {
namespace {

TEST(StatusTest, OkAndFailure) {
  Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.error_number(), 0);
  EXPECT_EQ(ok.ToString(), "ok");

  Status failed = Status::Error(ENOSPC, "write", "OUTGOING\\1.TLX");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error_number(), ENOSPC);
  EXPECT_EQ(failed.operation(), "write");
  EXPECT_EQ(failed.what(), "OUTGOING\\1.TLX");
  EXPECT_EQ(failed.ToString(), "OUTGOING\\1.TLX: No space left on device");

  // A failure that left no error number must still read as a failure.
  Status short_read = Status::Error(0, "read", "TELEX");
  EXPECT_FALSE(short_read.ok());
  EXPECT_EQ(short_read.error_number(), EIO);

  Status refused = Status::Refused("SETUP\\MAILMAP line 3 has no address");
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_number(), EINVAL);
  EXPECT_EQ(refused.ToString(), "SETUP\\MAILMAP line 3 has no address");
  EXPECT_EQ(Status::Refused("too big", EFBIG).error_number(), EFBIG);
}

TEST(StatusTest, HostFailureCarriesTheOperationAndThePath) {
  const std::string missing = "/nonexistent-kavlo-dir/FILE";
  int handle = -1;
  Status status = PosixHostFiles()->Open(missing, OpenFlag::kRead, &handle);
  EXPECT_EQ(status.error_number(), ENOENT);
  EXPECT_EQ(status.operation(), "open");
  EXPECT_EQ(status.what(), missing);

  status = PosixHostFiles()->Close(-1);
  EXPECT_EQ(status.error_number(), EBADF);
  EXPECT_EQ(status.what(), "handle -1");
  EXPECT_EQ(FromHostErrno(0, "read", "x").error_number(), EIO);
}

}  // namespace
}  // namespace pc
