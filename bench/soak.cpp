// Soak client and origin: N clients drive a running proxy for a bounded time with
// keep-alive GETs, POSTs with bodies, chunked responses, filtered pages and CONNECT
// tunnels; the origin checks every byte it receives and every client every byte it
// gets back. Usage: soak PROXY_PORT PROXY_PID CLIENTS SECONDS
// Prints requests, bytes compared, errors and the proxy's RSS; exits 1 on any error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counters shared by all client and origin threads, updated without the report mutex; main reads
// them for the progress lines and the exit status.
std::atomic<long> requests_done{0}, bytes_compared{0}, errors{0};
// Set once by main when the run time is up; loops check it only at their top, so an exchange in
// flight completes first.
std::atomic<bool> stopping{false};
std::mutex report_mutex;

// Printing under report_mutex keeps lines from concurrent threads from interleaving.
void fail(const std::string& what) {
  ++errors;
  std::lock_guard lock(report_mutex);
  std::fprintf(stderr, "soak error: %s\n", what.c_str());
}

/// Deterministic body bytes for a request id: each byte depends on id and position.
std::string pattern(unsigned id, std::size_t size) {
  std::string s(size, '\0');
  // The state is seeded from id, and each byte takes the bits from 16 upwards of the next
  // recurrence step as a lower-case letter, so client and origin rebuild the same body from the id
  // alone.
  std::uint32_t x = id * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>('a' + (x >> 16) % 26);
  }
  return s;
}

/// A 60-120 KiB page with widget iframes and SDK scripts among ordinary markup.
std::string widget_page(unsigned variant) {
  std::string page = "<!DOCTYPE html><html><head><title>soak</title></head><body>\n";
  // Variants 0 to 3 give 200 to 350 posts. Widget iframes go on even posts, scripts on every fifth
  // post and plain map iframes on every third, so post 0 always carries /map-0.html, which
  // check_filtered requires to survive.
  for (unsigned i = 0; i < 200 + variant * 50; ++i) {
    page += "<div><p>post " + std::to_string(i) + " " + pattern(i + variant, 200) + "</p>";
    if (i % 2 == 0)
      page += "<iframe src=\"https://www.facebook.com/plugins/like.php?href=x" + std::to_string(i) +
              "\" width=\"450\"></iframe>";
    if (i % 5 == 0)
      page += "<script>var js = \"//connect.facebook.net/en_US/sdk.js#appId=" + std::to_string(i) +
              "\";</script>";
    if (i % 3 == 0) page += "<iframe src=\"/map-" + std::to_string(i) + ".html\"></iframe>";
    page += "</div>\n";
  }
  return page + "</body></html>\n";
}
constexpr unsigned page_variants = 4;

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Ten-second timeouts turn a stalled proxy into a failed send or read instead of a hung client
  // thread.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the socket is closed and -1 returned; callers count an error and move on to the
  // next request.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    // MSG_NOSIGNAL turns a closed peer into a failing return instead of SIGPIPE; partial sends
    // resume from done.
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

/// Buffered reader over a blocking socket with a receive timeout.
struct reader {
  int fd;
  // Received bytes not yet consumed; line and take eat from the front, so bytes past one message
  // stay for the next.
  std::string buf;
  bool fill() {
    char tmp[16384];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    // Zero (peer closed) and negative returns (errors, the receive timeout) both end the read as
    // failed.
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
  std::optional<std::string> line() {
    for (;;) {
      auto p = buf.find("\r\n");
      if (p != std::string::npos) {
        std::string l = buf.substr(0, p);
        buf.erase(0, p + 2);
        return l;
      }
      // More than 64 KiB without a CRLF counts as failure instead of buffering without bound.
      if (buf.size() > 65536 || !fill()) return std::nullopt;
    }
  }
  bool take(std::size_t n, std::string& out) {
    while (buf.size() < n)
      if (!fill()) return false;
    out.append(buf, 0, n);
    buf.erase(0, n);
    return true;
  }
  // Always returns true: a body read to EOF can come out short but never fails here.
  bool until_eof(std::string& out) {
    while (fill()) {
    }
    out += buf;
    buf.clear();
    return true;
  }
};

struct message {
  std::string first;
  // Duplicate header names keep the last value.
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  // Set when the peer sent Connection: close or the body ran to EOF; the client then drops the
  // connection.
  bool closes = false;
};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

/// Reads one head and body (Content-Length, chunked, or to EOF when allowed).
bool read_message(reader& r, message& m, bool body_to_eof) {
  auto first = r.line();
  if (!first) return false;
  m.first = *first;
  for (;;) {
    auto l = r.line();
    if (!l) return false;
    if (l->empty()) break;
    auto c = l->find(':');
    if (c == std::string::npos) return false;
    std::string v = l->substr(c + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    m.headers[lower(l->substr(0, c))] = v;
  }
  // operator[] inserts an empty value for a missing header, which compares unequal and changes
  // nothing else.
  m.closes = lower(m.headers["connection"]) == "close";
  // Chunked framing wins when Content-Length is also present, since this branch returns before the
  // length is read.
  if (lower(m.headers["transfer-encoding"]).find("chunked") != std::string::npos) {
    for (;;) {
      auto size_line = r.line();
      if (!size_line) return false;
      // Hex size; stoul stops at the first non-hex character, so anything after the digits is
      // ignored.
      std::size_t size = std::stoul(*size_line, nullptr, 16);
      // After the last chunk, trailer lines are skipped up to the empty line; running out of input
      // first is a failure.
      if (size == 0) {
        while (auto t = r.line())
          if (t->empty()) return true;
        return false;
      }
      std::string crlf;
      // Each chunk must be followed by exactly CRLF, which catches a size that disagrees with the
      // data.
      if (!r.take(size, m.body) || !r.take(2, crlf) || crlf != "\r\n") return false;
    }
  }
  if (m.headers.count("content-length"))
    return r.take(std::stoul(m.headers["content-length"]), m.body);
  // Only clients pass true; without a length, a request is taken to have no body.
  if (body_to_eof) {
    m.closes = true;
    return r.until_eof(m.body);
  }
  return true;
}

// ---- origin -------------------------------------------------------------------------

void origin_session(int fd) {
  // Serves requests on one connection in order until a read fails, an unknown request arrives or
  // stopping is set.
  reader r{fd, {}};
  while (!stopping) {
    message m;
    if (!read_message(r, m, false)) break;
    // The target is the text between the first and last space; an origin-form "/ka/17" splits into
    // kind "/ka" and id 17.
    auto sp1 = m.first.find(' '), sp2 = m.first.rfind(' ');
    std::string method = m.first.substr(0, sp1), target = m.first.substr(sp1 + 1, sp2 - sp1 - 1);
    auto slash = target.rfind('/');
    unsigned id = static_cast<unsigned>(std::stoul(target.substr(slash + 1)));
    std::string kind = target.substr(0, slash);
    std::string reply;
    if (method == "POST" && kind == "/post") {
      // Must match the client's formula: id 10 gives 3 * 3000 + 1 = 9001 bytes.
      std::string expected = pattern(id, (id % 7) * 3000 + 1);
      bool ok = m.body == expected;
      if (!ok) fail("origin: POST body " + std::to_string(id) + " differs");
      bytes_compared += static_cast<long>(m.body.size());
      std::string b = ok ? "ok " + std::to_string(id) : "bad";
      reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
              std::to_string(b.size()) + "\r\n\r\n" + b;
    } else if (kind == "/ka") {
      std::string b = pattern(id, (id % 13) * 1000 + 100);
      reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
              std::to_string(b.size()) + "\r\n\r\n" + b;
    } else if (kind == "/chunked") {
      // Id 5 gives (5 % 11) * 2500 + 10 = 12510 bytes.
      std::string b = pattern(id, (id % 11) * 2500 + 10);
      reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
      // The chunk size is 1 + id % 4000, so id 5 sends 2085 six-byte chunks and larger remainders
      // send chunks of up to 4000 bytes.
      for (std::size_t at = 0, step = 1 + id % 4000; at < b.size(); at += step) {
        std::string piece = b.substr(at, step);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        reply += size + piece + "\r\n";
      }
      reply += "0\r\n\r\n";
    } else if (kind == "/page") {
      // The client derives the same variant from its seq.
      std::string b = widget_page(id % page_variants);
      reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
              std::to_string(b.size()) + "\r\n\r\n" + b;
    } else {
      fail("origin: unexpected request " + m.first);
      // An unknown request counts an error and ends the session, closing the connection.
      break;
    }
    if (!send_all(fd, reply)) break;
  }
  ::close(fd);
}

/// Echo end of the CONNECT tunnels: returns every byte it gets.
void echo_session(int fd) {
  char tmp[16384];
  for (;;) {
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    // Each block received is sent back whole before the next recv; a close or failure on either
    // side ends the session.
    if (n <= 0 || !send_all(fd, std::string(tmp, static_cast<std::size_t>(n)))) break;
  }
  ::close(fd);
}

int listen_on(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 from the zeroed sockaddr lets the kernel pick a free loopback port, which getsockname
  // then reads back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1024) != 0) return -1;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

void accept_loop(int lfd, void (*session)(int)) {
  for (;;) {
    int fd = ::accept(lfd, nullptr, nullptr);
    if (fd < 0) return;
    // An origin session whose connection stays silent for 30 seconds ends on the failed read.
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Sessions run detached and are never joined; they end with their connection or with the
    // process.
    std::thread(session, fd).detach();
  }
}

// ---- clients ------------------------------------------------------------------------

const std::string filtering_ua = "Mozilla/5.0 (Windows NT 10.0; Trident/7.0; rv:11.0) like Gecko";
std::mutex reference_mutex;
// Holds the first filtered reply per variant, from whichever client got it first; later replies
// for that variant must be byte-identical to it.
std::map<unsigned, std::string> filtered_reference;  // first filtered reply of each page

bool check_filtered(unsigned variant, const std::string& body) {
  // Ordinary markup must survive and every widget must be inside a comment.
  std::string stripped;
  // Copies the body without its comment spans into stripped; an unterminated comment drops
  // everything from its opening onwards.
  for (std::size_t at = 0;;) {
    auto open = body.find("<!--", at);
    stripped.append(body, at, open == std::string::npos ? std::string::npos : open - at);
    if (open == std::string::npos) break;
    auto close = body.find("-->", open);
    if (close == std::string::npos) break;
    at = close + 3;
  }
  // Widget text left outside a comment fails the check.
  if (stripped.find("facebook.com/plugins") != std::string::npos ||
      stripped.find("connect.facebook.net") != std::string::npos)
    return false;
  if (stripped.find("/map-0.html") == std::string::npos) return false;
  std::lock_guard lock(reference_mutex);
  // emplace stores only the first body per variant; fresh is true then, and later bodies are
  // compared with it.
  auto [it, fresh] = filtered_reference.emplace(variant, body);
  return fresh || it->second == body;
}

void client(int id, int proxy_port, int origin_port, int echo_port) {
  const std::string origin = "127.0.0.1:" + std::to_string(origin_port);
  // Ids start at id * 100000, so they stay distinct across clients while each client sends fewer
  // than 100000 requests.
  unsigned seq = static_cast<unsigned>(id) * 100000u;
  int fd = -1;
  reader r{-1, {}};
  while (!stopping) {
    ++seq;
    // Last digit of seq chooses the mix: 0 to 3 keep-alive GET, 4 and 5 POST, 6 and 7 chunked, 8
    // filtered page, 9 CONNECT tunnel.
    unsigned kind = seq % 10;
    // The tunnel uses a connection of its own, leaving the keep-alive connection and its reader
    // untouched.
    if (kind == 9) {  // CONNECT tunnel on a connection of its own
      int t = connect_to(proxy_port);
      if (t < 0) { fail("connect to proxy"); continue; }
      reader tr{t, {}};
      std::string target = "127.0.0.1:" + std::to_string(echo_port);
      message m;
      if (!send_all(t, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n") ||
          !read_message(tr, m, false) || m.first.find(" 200") == std::string::npos) {
        fail("CONNECT refused: " + m.first);
        ::close(t);
        continue;
      }
      // Sends 1000 to 30999 bytes and waits for exactly as many back to compare.
      std::string data = pattern(seq, 1000 + seq % 30000), back;
      if (!send_all(t, data) || !tr.take(data.size(), back) || back != data)
        fail("tunnel bytes differ");
      else
        bytes_compared += static_cast<long>(data.size()), ++requests_done;
      ::close(t);
      continue;
    }
    // Reconnects lazily after a drop; the fresh reader discards bytes left over from the old
    // connection.
    if (fd < 0) {
      fd = connect_to(proxy_port);
      if (fd < 0) { fail("connect to proxy"); continue; }
      r = reader{fd, {}};
    }
    std::string req, expected;
    unsigned variant = 0;
    bool filtered = false;
    if (kind <= 3) {
      req = "GET http://" + origin + "/ka/" + std::to_string(seq) + " HTTP/1.1\r\nHost: " + origin + "\r\n\r\n";
      expected = pattern(seq, (seq % 13) * 1000 + 100);
    } else if (kind <= 5) {
      std::string body = pattern(seq, (seq % 7) * 3000 + 1);
      req = "POST http://" + origin + "/post/" + std::to_string(seq) + " HTTP/1.1\r\nHost: " + origin +
            "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
      expected = "ok " + std::to_string(seq);
    } else if (kind <= 7) {
      req = "GET http://" + origin + "/chunked/" + std::to_string(seq) + " HTTP/1.1\r\nHost: " + origin + "\r\n\r\n";
      expected = pattern(seq, (seq % 11) * 2500 + 10);
    } else {
      variant = seq % page_variants;
      filtered = true;
      req = "GET http://" + origin + "/page/" + std::to_string(seq) + " HTTP/1.1\r\nHost: " + origin +
            "\r\nUser-Agent: " + filtering_ua + "\r\nAccept: text/html\r\n\r\n";
    }
    message m;
    // Client replies may run to EOF when they have neither a length nor chunking.
    bool ok = send_all(fd, req) && read_message(r, m, true);
    if (!ok || m.first.find(" 200 ") == std::string::npos) {
      fail("request " + req.substr(0, req.find('\r')) + " got '" + m.first + "'");
    } else if (filtered ? !check_filtered(variant, m.body) : m.body != expected) {
      fail("body differs for " + req.substr(0, req.find('\r')));
    } else {
      bytes_compared += static_cast<long>(m.body.size());
      ++requests_done;
    }
    // A failed exchange or an announced close drops the connection, so the next request never
    // reads a half-consumed stream.
    if (!ok || m.closes) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd >= 0) ::close(fd);
}

long rss_kib(int pid) {
  // VmRSS from the proxy's /proc status in KiB, or -1 when the process or the line is missing.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: soak PROXY_PORT PROXY_PID CLIENTS SECONDS\n");
    return 2;
  }
  // atoi yields 0 for non-numeric arguments, so a bad CLIENTS value starts no clients.
  const int proxy_port = std::atoi(argv[1]), proxy_pid = std::atoi(argv[2]);
  const int clients = std::atoi(argv[3]), seconds = std::atoi(argv[4]);
  int origin_port = 0, echo_port = 0;
  int origin_fd = listen_on(origin_port), echo_fd = listen_on(echo_port);
  if (origin_fd < 0 || echo_fd < 0) return 2;
  // Both accept loops run detached for the life of the process.
  std::thread(accept_loop, origin_fd, origin_session).detach();
  std::thread(accept_loop, echo_fd, echo_session).detach();

  std::printf("soak: %d clients for %d s, proxy pid %d, RSS at start %ld KiB\n", clients, seconds,
              proxy_pid, rss_kib(proxy_pid));
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) threads.emplace_back(client, i, proxy_port, origin_port, echo_port);
  const auto start = std::chrono::steady_clock::now();
  // Sleeping until start + t seconds instead of one second per step keeps the ticks from drifting
  // by the time spent printing.
  for (int t = 1; t <= seconds; ++t) {
    std::this_thread::sleep_until(start + std::chrono::seconds(t));
    // Reports every tenth second and at the halfway mark: with 25 seconds, at t = 10, 12 and 20.
    if (t % 10 == 0 || t == seconds / 2)
      std::printf("soak: t=%ds requests=%ld bytes=%ld errors=%ld RSS=%ld KiB\n", t, requests_done.load(),
                  bytes_compared.load(), errors.load(), rss_kib(proxy_pid));
    std::fflush(stdout);
  }
  // Clients finish their current exchange and return; origin and echo threads are not waited for.
  stopping = true;
  for (auto& t : threads) t.join();
  std::printf("soak: done requests=%ld bytes_compared=%ld errors=%ld RSS at end %ld KiB\n",
              requests_done.load(), bytes_compared.load(), errors.load(), rss_kib(proxy_pid));
  // Any counted error, from either the origin or a client, makes the exit status 1.
  return errors == 0 ? 0 : 1;
}
