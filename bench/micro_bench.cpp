// Micro-benchmarks: head parsing, target splitting, chunked framing, the
// engine's literal scans beside libc's, the standard filter chain and site
// certificates for HTTPS filtering. Throughput is reported as bytes per second.

#include <benchmark/benchmark.h>
#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <quarn/quarn>

#include "bench_pages.hpp"
#include "config/config.hpp"
#include "config/compiled_settings.hpp"
#include "config/standard_settings.hpp"
#include "filters/apply_filters.hpp"
#include "filters/engine/expression_tree.hpp"
#include "filters/engine/filter_budget.hpp"
#include "filters/engine/literal_search.hpp"
#include "filters/engine/pattern_translation.hpp"
#include "http/chunked_decoder.hpp"
#include "http/request_headers_map.hpp"
#include "http/response_headers_map.hpp"
#include "http/url_parts.hpp"
#include "support/filter_chain.hpp"
#include "support/reference_filters.hpp"
#include "support/social_embeds.hpp"
#include "connection/tls/certificate_authority.hpp"
#include "connection/tls/leaf_certificates.hpp"
#include "connection/tls/site_context_cache.hpp"

namespace {

/// Keeps the one-time compile messages off the benchmark output.
class silent_logger : public quarn::logger_base {
 public:
  void write(const quarn::record&, const std::string&) override {}
  void write_line(const quarn::record&, const std::string&) override {}
};

const std::string browser_request =
    "GET http://www.example.com/news/today.html?id=42&lang=en HTTP/1.1\r\n"
    "Host: www.example.com\r\n"
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Trident/7.0; rv:11.0) like Gecko\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Language: en-US,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Referer: http://www.example.com/\r\n"
    "Cookie: session=0123456789abcdef; theme=dark\r\n"
    "Proxy-Connection: keep-alive\r\n"
    "\r\n";

const std::string origin_response =
    "HTTP/1.1 200 OK\r\n"
    "Date: Sat, 12 Dec 2026 12:00:00 GMT\r\n"
    "Server: Apache\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Length: 48213\r\n"
    "Cache-Control: max-age=60\r\n"
    "Last-Modified: Sat, 12 Dec 2026 11:00:00 GMT\r\n"
    "ETag: \"5f-2a1b\"\r\n"
    "Vary: Accept-Encoding\r\n"
    "Connection: keep-alive\r\n"
    "\r\n";

void parse_request_head(benchmark::State& state) {
  for (auto _ : state) {
    request_headers_map head;
    benchmark::DoNotOptimize(head.parse(browser_request, "\r\n"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * browser_request.size()));
}
BENCHMARK(parse_request_head);

void parse_response_head(benchmark::State& state) {
  for (auto _ : state) {
    response_headers_map head;
    benchmark::DoNotOptimize(head.parse(origin_response, "\r\n"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * origin_response.size()));
}
BENCHMARK(parse_response_head);

void split_target(benchmark::State& state) {
  const std::string target = "http://www.example.com:8080/news/today.html?id=42&lang=en";
  for (auto _ : state) benchmark::DoNotOptimize(split_url(target));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * target.size()));
}
BENCHMARK(split_target);

/// A 1 MiB body in 8 KiB chunks, fed to the decoder in 8192-byte reads.
void chunked_decode(benchmark::State& state) {
  const std::string payload = plain_page(1 << 20);
  std::string body;
  for (std::size_t at = 0; at < payload.size(); at += 8000) {
    const std::string piece = payload.substr(at, 8000);
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    body += size_line + piece + "\r\n";
  }
  body += "0\r\n\r\n";
  std::string out;
  for (auto _ : state) {
    chunked_decoder decoder;
    out.clear();
    for (std::size_t at = 0; at < body.size(); at += 8192) {
      decoder.feed(body.data() + at, std::min<std::size_t>(8192, body.size() - at), &out);
    }
    if (!decoder.done()) state.SkipWithError("chunked body not decoded");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(chunked_decode);

const compiled_settings& standard() {
  static silent_logger quiet;
  static const bool installed = (quarn::set_logger(&quiet, false), true);
  (void)installed;
  static const compiled_settings values(standard_settings());
  return values;
}

/// The filter set shipped in examples/todays-widgets, read as the proxy reads config.xml.
const compiled_settings& todays_widgets() {
  standard();  // keeps the compile messages quiet
  static const compiled_settings values(
      load_settings(CALMPAGE_EXAMPLES_DIR "/todays-widgets/config.xml"));
  return values;
}

using page_builder = std::string (*)(std::size_t);

/// Ordinary markup with the next of today's embeds (tests/support/social_embeds.hpp,
/// every network in turn) after about every KiB of it.
std::string todays_widget_page(std::size_t size) {
  const std::string plain = plain_page(size);
  const std::size_t body_end = plain.rfind("</body>");
  std::string page;
  std::size_t next = 0;
  for (std::size_t at = 0; at < plain.size();) {
    std::size_t cut = plain.find('\n', at + 1024);
    cut = cut == std::string::npos ? plain.size() : cut + 1;
    page.append(plain, at, cut - at);
    if (cut < body_end) page += todays_embeds()[next++ % todays_embeds().size()].markup() + "\n";
    at = cut;
  }
  return page;
}

/// A filter chain over one page; the page's bytes per second.
void chain_throughput(benchmark::State& state, const compiled_settings& config,
                      const std::string& page) {
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(apply_filters(config, page));
    } catch (const filter_budget_exceeded&) {
      state.counters["budget_exceeded"] = 1;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

/// The standard filter chain over one page.
void filter_chain(benchmark::State& state, page_builder build, std::size_t size) {
  chain_throughput(state, standard(), build(size));
}

/// The todays-widgets example's chain over one page.
void todays_widgets_chain(benchmark::State& state, page_builder build, std::size_t size) {
  chain_throughput(state, todays_widgets(), build(size));
}

/// The same with the plain Xpressive reference, for comparison.
void filter_chain_reference(benchmark::State& state, page_builder build, std::size_t size) {
  const settings& config = standard().values;
  const std::string page = build(size);
  for (auto _ : state) benchmark::DoNotOptimize(reference_apply_filters(config, page));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

constexpr std::size_t mib = 1 << 20;

/// libc's memmem from `from`, as find_literal answers.
std::size_t libc_find(const std::string& text, std::size_t from, const std::string& needle) {
  const void* hit = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
             : std::string::npos;
}

/// Every occurrence of `needle` in a 1 MiB plain page, found by the engine's
/// scanner or by libc's memmem: the engine keeps its own while it is faster.
void literal_scan(benchmark::State& state, const std::string& needle, bool libc) {
  const std::string page = plain_page(mib);
  for (auto _ : state) {
    std::size_t count = 0;
    for (std::size_t at = 0;; ++at) {
      at = libc ? libc_find(page, at, needle) : find_literal(page, at, needle);
      if (at == std::string::npos) break;
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK_CAPTURE(literal_scan, engine_frequent, std::string("<a href"), false);
BENCHMARK_CAPTURE(literal_scan, memmem_frequent, std::string("<a href"), true);
BENCHMARK_CAPTURE(literal_scan, engine_absent, std::string("//connect"), false);
BENCHMARK_CAPTURE(literal_scan, memmem_absent, std::string("//connect"), true);

/// Every occurrence of any of the widget expression's required literals: one
/// pass for all of them, or memmem per literal (each remembering its next hit).
void required_literals_scan(benchmark::State& state, bool libc) {
  const std::string page = widget_page(mib);
  const std::vector<std::string> literals =
      translate_for_linear_engine(standard_widget_pattern)->required_literals;
  for (auto _ : state) {
    std::size_t count = 0;
    std::vector<std::size_t> next(literals.size(), 0);
    std::vector<bool> fresh(literals.size(), true);
    for (std::size_t at = 0;; ++at) {
      if (libc) {
        std::size_t first = std::string::npos;
        for (std::size_t i = 0; i < literals.size(); ++i) {
          if (fresh[i] || (next[i] != std::string::npos && next[i] < at)) {
            next[i] = libc_find(page, at, literals[i]);
            fresh[i] = false;
          }
          first = std::min(first, next[i]);
        }
        at = first;
      } else {
        at = find_first_literal(page, at, literals);
      }
      if (at == std::string::npos) break;
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK_CAPTURE(required_literals_scan, engine, false);
BENCHMARK_CAPTURE(required_literals_scan, memmem, true);

/// Ruling a page without widgets out for the widget expression: the engine's one
/// pass for its required literals, or RE2's FilteredRE2, which wants the atoms it
/// finds in a lower-cased copy of the page (its atoms are lower case) and says
/// only whether the expression may match, not where.
void page_prefilter(benchmark::State& state, bool filtered_re2) {
  const std::string page = plain_page(mib);
  const auto translated = translate_for_linear_engine(standard_widget_pattern);
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_dot_nl(true);
  re2::FilteredRE2 prefilter(3);
  int id = 0;
  prefilter.Add(re2_syntax(translated->tree), options, &id);
  std::vector<std::string> atoms;
  prefilter.Compile(&atoms);
  state.counters["literals"] = static_cast<double>(filtered_re2 ? atoms.size()
                                                                : translated->required_literals.size());
  for (auto _ : state) {
    bool may_match = false;
    if (filtered_re2) {
      std::string lower = page;
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      std::vector<int> found;
      for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (libc_find(lower, 0, atoms[i]) != std::string::npos) found.push_back(static_cast<int>(i));
      }
      std::vector<int> potential;
      prefilter.AllPotentials(found, &potential);
      may_match = !potential.empty();
    } else {
      may_match = find_first_literal(page, 0, translated->required_literals) != std::string::npos;
    }
    benchmark::DoNotOptimize(may_match);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK_CAPTURE(page_prefilter, engine, false);
BENCHMARK_CAPTURE(page_prefilter, filtered_re2, true);

BENCHMARK_CAPTURE(filter_chain, plain_1MiB, plain_page, mib);
BENCHMARK_CAPTURE(filter_chain, widgets_1MiB, widget_page, mib);
BENCHMARK_CAPTURE(filter_chain, plain_10MiB, plain_page, 10 * mib);
BENCHMARK_CAPTURE(filter_chain, widgets_10MiB, widget_page, 10 * mib);
BENCHMARK_CAPTURE(filter_chain_reference, plain_1MiB, plain_page, mib);
BENCHMARK_CAPTURE(filter_chain_reference, widgets_1MiB, widget_page, mib);

// The todays-widgets example beside the standard set on the same pages.
BENCHMARK_CAPTURE(filter_chain, todays_widgets_1MiB, todays_widget_page, mib);
BENCHMARK_CAPTURE(todays_widgets_chain, plain_1MiB, plain_page, mib);
BENCHMARK_CAPTURE(todays_widgets_chain, widgets_1MiB, widget_page, mib);
BENCHMARK_CAPTURE(todays_widgets_chain, todays_widgets_1MiB, todays_widget_page, mib);
BENCHMARK_CAPTURE(todays_widgets_chain, plain_10MiB, plain_page, 10 * mib);
BENCHMARK_CAPTURE(todays_widgets_chain, todays_widgets_10MiB, todays_widget_page, 10 * mib);
BENCHMARK_CAPTURE(todays_widgets_chain, hostile_unclosed_iframes_10MiB, unclosed_iframes_page,
                  10 * mib)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(todays_widgets_chain, hostile_unterminated_script_10MiB,
                  unterminated_script_page, 10 * mib)
    ->Unit(benchmark::kMillisecond);

// Hostile pages: CPU time per page is the figure to read.
BENCHMARK_CAPTURE(filter_chain, hostile_unclosed_iframes_10MiB, unclosed_iframes_page, 10 * mib)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filter_chain, hostile_angle_brackets_10MiB, angle_brackets_page, 10 * mib)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filter_chain, hostile_unterminated_script_10MiB, unterminated_script_page,
                  10 * mib)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filter_chain, hostile_unclosed_iframe_then_widget_10MiB,
                  unclosed_iframe_then_widget_page, 10 * mib)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

/// An authority made in a folder of its own, removed again at once.
std::shared_ptr<const tls::certificate_authority> bench_authority() {
  static silent_logger quiet;
  quarn::set_logger(&quiet, false);
  std::string folder = (std::filesystem::temp_directory_path() / "calmpage-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return nullptr;
  auto authority = tls::load_or_create_certificate_authority(folder).authority;
  std::filesystem::remove_all(folder);
  return authority;
}

// One site certificate: a signature with the authority's key, no key generation.
void leaf_certificate(benchmark::State& state) {
  const tls::leaf_certificate_maker maker(bench_authority());
  for (auto _ : state) benchmark::DoNotOptimize(maker.make("www.example.test"));
}
BENCHMARK(leaf_certificate)->Unit(benchmark::kMicrosecond);

// A host not in the cache: its certificate and its server context.
void site_context_for_a_new_host(benchmark::State& state) {
  tls::site_context_cache sites(bench_authority(), 1);
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    benchmark::DoNotOptimize(sites.context_for(flip ? "a.example.test" : "b.example.test"));
  }
}
BENCHMARK(site_context_for_a_new_host)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
