// Byte tunnel of a session: after a CONNECT (or a switch of protocols) the session
// copies bytes both ways, unchanged, until either side ends. Each direction moves
// through its own pipe where one can be made, through a buffer otherwise.
#include <limits>

#include <boost/asio/placeholders.hpp>
#include <boost/asio/write.hpp>
#include <boost/bind/bind.hpp>

#include "connection/connection.hpp"

namespace asio = boost::asio;

void connection::open_tunnel(std::string reply) {
  idle = false;
  request_text = std::move(reply);
  asio::async_write(browser_socket, asio::buffer(request_text),
                    boost::bind(&connection::handle_tunnel_reply_written, shared_from_this(),
                                asio::placeholders::error, asio::placeholders::bytes_transferred));
}

void connection::handle_tunnel_reply_written(const boost::system::error_code& error,
                                             std::size_t) {
  if (closed) return;
  if (error) {
    response_done = true;
    close();
    return;
  }
  idle = false;
  // The server's bytes are read only now, so they can never overtake the reply.
  read_tunnel_server();
  if (browser_pending.empty()) {
    read_tunnel_browser();
    return;
  }
  // Bytes the browser sent behind its request head go first.
  request_text.swap(browser_pending);
  browser_pending.clear();
  asio::async_write(server_socket, asio::buffer(request_text),
                    boost::bind(&connection::handle_tunnel_server_write, shared_from_this(),
                                asio::placeholders::error, asio::placeholders::bytes_transferred));
}

void connection::read_tunnel_server() {
  if (splice_pipe* pipe = pipe_for(server_to_browser_pipe)) {
    pipe->async_splice(server_socket, browser_socket, std::numeric_limits<std::size_t>::max(),
                       [this](std::size_t) { idle = false; },
                       boost::bind(&connection::handle_tunnel_server_spliced, shared_from_this(),
                                   boost::placeholders::_1, boost::placeholders::_2,
                                   boost::placeholders::_3));
    return;
  }
  server_socket.async_read_some(
      server_buffer.buffer(),
      boost::bind(&connection::handle_tunnel_server_read, shared_from_this(),
                  asio::placeholders::error, asio::placeholders::bytes_transferred));
}

void connection::read_tunnel_browser() {
  if (splice_pipe* pipe = pipe_for(browser_to_server_pipe)) {
    pipe->async_splice(browser_socket, server_socket, std::numeric_limits<std::size_t>::max(),
                       [this](std::size_t) { idle = false; },
                       boost::bind(&connection::handle_tunnel_browser_spliced, shared_from_this(),
                                   boost::placeholders::_1, boost::placeholders::_2,
                                   boost::placeholders::_3));
    return;
  }
  browser_socket.async_read_some(
      browser_buffer.buffer(),
      boost::bind(&connection::handle_tunnel_browser_read, shared_from_this(),
                  asio::placeholders::error, asio::placeholders::bytes_transferred));
}

void connection::handle_tunnel_server_read(const boost::system::error_code& error,
                                           std::size_t bytes) {
  if (closed) return;
  if (error || bytes == 0) {
    response_done = true;
    close();
    return;
  }
  idle = false;
  asio::async_write(browser_socket, server_buffer.buffer(bytes),
                    boost::bind(&connection::handle_tunnel_browser_write, shared_from_this(),
                                asio::placeholders::error, asio::placeholders::bytes_transferred));
}

void connection::handle_tunnel_browser_write(const boost::system::error_code& error,
                                             std::size_t) {
  if (closed) return;
  if (error) {
    response_done = true;
    close();
    return;
  }
  idle = false;
  read_tunnel_server();
}

void connection::handle_tunnel_browser_read(const boost::system::error_code& error,
                                            std::size_t bytes) {
  if (closed) return;
  if (error || bytes == 0) {
    response_done = true;
    close();
    return;
  }
  idle = false;
  asio::async_write(server_socket, browser_buffer.buffer(bytes),
                    boost::bind(&connection::handle_tunnel_server_write, shared_from_this(),
                                asio::placeholders::error, asio::placeholders::bytes_transferred));
}

void connection::handle_tunnel_server_write(const boost::system::error_code& error,
                                            std::size_t) {
  if (closed) return;
  if (error) {
    response_done = true;
    close();
    return;
  }
  idle = false;
  read_tunnel_browser();
}

void connection::handle_tunnel_server_spliced(const boost::system::error_code&, std::size_t,
                                              bool) {
  // A transfer without a limit ends only when a side closes or fails: so does the tunnel.
  if (closed) return;
  response_done = true;
  close();
}

void connection::handle_tunnel_browser_spliced(const boost::system::error_code&, std::size_t,
                                               bool) {
  if (closed) return;
  response_done = true;
  close();
}
