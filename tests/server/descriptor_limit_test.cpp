#include <gtest/gtest.h>

#include "server/descriptor_limit.hpp"

namespace {

TEST(descriptor_limit, soft_limit_is_raised_to_the_hard_one) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit lowered = original;
  lowered.rlim_cur = original.rlim_max / 2;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  const descriptor_limits raised = raise_descriptor_limit();
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  ::setrlimit(RLIMIT_NOFILE, &original);
  EXPECT_EQ(raised.before, original.rlim_max / 2);
  EXPECT_EQ(raised.after, original.rlim_max);
  EXPECT_EQ(now.rlim_cur, original.rlim_max);

  // Already at the hard limit: nothing to do.
  lowered.rlim_cur = original.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lowered);
  const descriptor_limits again = raise_descriptor_limit();
  ::setrlimit(RLIMIT_NOFILE, &original);
  EXPECT_EQ(again.before, again.after);
}

}  // namespace
