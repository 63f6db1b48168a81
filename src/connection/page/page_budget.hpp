#pragma once

#include <atomic>
#include <cstddef>

/// The memory held by pages being collected for filtering, over all sessions, kept
/// under a bound: each page may take up to 10 MiB (file_fetcher::page_limit), and
/// nothing else stops a crowd of large pages from taking all the machine has. A page
/// that finds the bound reached goes out unfiltered, as a page too big does.
class page_budget {
 public:
  /// 256 MiB: two dozen of the largest pages filtered at once, or thousands of
  /// ordinary ones (most are well under 1 MiB), while a browser on a laptop has a
  /// handful of pages in flight.
  static constexpr std::size_t standard_bound = 256 * 1024 * 1024;

  /// The bound in bytes. Set before the first page; only read after that.
  std::size_t bound = standard_bound;

  /// Takes `bytes` more; false, taking nothing, when the total would pass the bound.
  bool take(std::size_t bytes);
  /// Returns bytes taken before.
  void give_back(std::size_t bytes);
  /// Bytes held now.
  std::size_t held() const { return held_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> held_{0};
};
