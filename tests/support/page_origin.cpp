/*
 * Serves fixed pages over keep-alive HTTP/1.1 on a background thread that runs one io_context. The
 * acceptor hands each connection to a session, which reads a request head, takes the reply from
 * respond(), writes it and reads again. respond() records the request line and looks up the page
 * under mutex_, which it shares with add_page and request_lines called from other threads.
 */
#include "support/page_origin.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

class page_origin::session : public std::enable_shared_from_this<session> {
 public:
  session(page_origin& owner, tcp::socket socket) : owner_(owner), socket_(std::move(socket)) {}

  void read_request() {
    // Each handler holds a shared_ptr to the session, which keeps it alive while an operation is
    // pending. After a failed read or write nothing holds it, and it is destroyed with its socket.
    auto self = shared_from_this();
    asio::async_read_until(socket_, input_, "\r\n\r\n",
                           [self](const boost::system::error_code& error, std::size_t bytes) {
                             if (error) return;
                             // bytes counts up to and including the blank line; anything read past
                             // it stays in input_ after consume, for the next request.
                             std::string head(asio::buffers_begin(self->input_.data()),
                                              asio::buffers_begin(self->input_.data()) + bytes);
                             self->input_.consume(bytes);
                             self->reply_ = self->owner_.respond(head);
                             self->write_reply();
                           });
  }

 private:
  void write_reply() {
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(reply_),
                      [self](const boost::system::error_code& error, std::size_t) {
                        // After a successful write the same connection waits for another request,
                        // which is what makes it keep-alive.
                        if (!error) self->read_request();
                      });
  }

  page_origin& owner_;
  tcp::socket socket_;
  asio::streambuf input_;
  std::string reply_;
};

page_origin::page_origin(std::map<std::string, page> pages)
    : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
      pages_(std::move(pages)) {
  // Port 0 lets the system choose, and the chosen port is read back from the bound acceptor.
  port_ = acceptor_.local_endpoint().port();
  // The accept is queued before the thread starts, so io_.run() has work and does not return at
  // once.
  accept_next();
  thread_ = std::thread([this] { io_.run(); });
}

page_origin::~page_origin() {
  // stop makes io_.run() return, so the thread can be joined.
  io_.stop();
  thread_.join();
}

void page_origin::add_page(const std::string& path, page served) {
  std::lock_guard<std::mutex> guard(mutex_);
  pages_[path] = std::move(served);
}

std::vector<std::string> page_origin::request_lines() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return request_lines_;
}

void page_origin::accept_next() {
  acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
    if (error) return;
    std::make_shared<session>(*this, std::move(socket))->read_request();
    accept_next();
  });
}

std::string page_origin::respond(const std::string& head) {
  const std::string line = head.substr(0, head.find("\r\n"));
  std::lock_guard<std::mutex> guard(mutex_);
  request_lines_.push_back(line);
  // "GET /path?query HTTP/1.1": match on the path alone.
  const auto first_space = line.find(' ');
  const auto second_space = line.find(' ', first_space + 1);
  // Example: "GET /a?b=1 HTTP/1.1" has spaces at 3 and 10, giving "/a?b=1", then "/a".
  std::string target = line.substr(first_space + 1, second_space - first_space - 1);
  target = target.substr(0, target.find('?'));

  const auto found = pages_.find(target);
  const std::string status = found == pages_.end() ? "404 Not Found" : "200 OK";
  // The page is copied while the lock is held. Unknown paths get a 404 with a short text body, and
  // no-store makes the browser request every page again.
  const page served = found == pages_.end() ? page{"text/plain", "not here\n"} : found->second;
  return "HTTP/1.1 " + status + "\r\nContent-Type: " + served.content_type +
         "\r\nContent-Length: " + std::to_string(served.body.size()) +
         "\r\nCache-Control: no-store\r\n\r\n" + served.body;
}
