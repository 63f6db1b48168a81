#pragma once

#include <cstddef>
#include <limits>

#include <boost/system/error_code.hpp>

/// Completion condition for asio::async_write of a large page: every send call may
/// take all that is left. Asio's own transfer_all offers the socket at most 64 KiB a
/// call, so a 1 MiB page went out in 17 sends, each a further pass through the event
/// loop; the kernel takes as much as the socket's buffer holds either way.
struct transfer_all_at_once {
  std::size_t operator()(const boost::system::error_code& error, std::size_t) const {
    return error ? 0 : std::numeric_limits<std::size_t>::max();
  }
};
