#pragma once

#include <boost/asio/detail/config.hpp>

/// The name of the event demultiplexer this Boost.Asio build runs on.
constexpr const char* io_mechanism_name() {
#if defined(BOOST_ASIO_HAS_IOCP)
  return "iocp";
#elif defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
  return "io_uring";
#elif defined(BOOST_ASIO_HAS_EPOLL)
  return "epoll";
#elif defined(BOOST_ASIO_HAS_KQUEUE)
  return "kqueue";
#elif defined(BOOST_ASIO_HAS_DEV_POLL)
  return "/dev/poll";
#else
  return "select";
#endif
}
