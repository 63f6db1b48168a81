/*
 * Raises the open-file soft limit to the hard limit and reports the limits before and after.
 */
#include "server/descriptor_limit.hpp"

descriptor_limits raise_descriptor_limit() {
  rlimit limit{};
  // A failed query returns zero for both.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
  const descriptor_limits unchanged{limit.rlim_cur, limit.rlim_cur};
  if (limit.rlim_cur >= limit.rlim_max) return unchanged;
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return unchanged;
  return {before, limit.rlim_cur};
}
