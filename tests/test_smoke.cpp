/*
 * Expects no record for a path where no book exists.
 */
#include <gtest/gtest.h>
#include "test_util.h"
TEST(Smoke, NullPath) { EXPECT_FALSE(testutil::info("/nonexistent/x.epub")); }
