// A check of a pc::Status for tests that names the failure it got.
#pragma once

#include <gtest/gtest.h>

#include "pc/host/status.h"

namespace pc {

// Success for an ok status; a failure that says what failed and why, so
// that EXPECT_TRUE(IsOk(...)) shows the error of a call that failed.
inline ::testing::AssertionResult IsOk(const Status& status) {
  if (status.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << status.operation() << " " << status.ToString();
}

}  // namespace pc
