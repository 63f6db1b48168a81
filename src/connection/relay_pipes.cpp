/*
 * Makes a session's splice pipe on first request and falls back to buffers for good once making
 * one fails.
 */
#include "connection/relay_pipes.hpp"

#include <cerrno>

#include <boost/format.hpp>
#include <boost/system/error_code.hpp>
#include <quarn/quarn>

splice_pipe* relay_pipes::made(std::unique_ptr<splice_pipe>& pipe) {
  if (pipe) return pipe.get();
  if (unavailable) return nullptr;
  pipe = splice_pipe::make();
  if (!pipe) {
    // Set before logging, so the failure is logged once per session.
    unavailable = true;
    quarn::log(quarn::error,
               boost::format("[%1%]No pipe for a zero-copy relay (%2%), using buffers.") %
                   session_id %
                   boost::system::error_code(errno, boost::system::system_category()).message());
  }
  return pipe.get();
}
