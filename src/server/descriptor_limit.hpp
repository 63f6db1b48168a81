#pragma once

#include <sys/resource.h>

/// A session holds up to four descriptors (two sockets, a kernel pipe's two ends), so the
/// usual soft limit of 1024 open files would stop the proxy near 250 sessions, far below
/// its own bound. Raises the soft limit to the hard one; returns the limits before and
/// after (equal when nothing changed or the system refused).
struct descriptor_limits {
  rlim_t before = 0;
  rlim_t after = 0;
};
descriptor_limits raise_descriptor_limit();
