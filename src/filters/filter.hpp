#pragma once

#include <memory>
#include <string>
#include <vector>

class match_observer;

/// A content filter: decides whether it applies to an HTML document and, if
/// so, produces a rewritten copy. Filters are shared by all worker threads, so
/// both operations must be safe to call concurrently.
class filter {
 public:
  filter() = default;
  filter(const filter&) = delete;
  filter& operator=(const filter&) = delete;
  virtual ~filter() = default;

  /// True when `replace` would apply to `document`. The base version throws
  /// std::runtime_error; every concrete filter overrides it.
  virtual bool matched(const std::string& document) const;

  /// The rewritten document. The base version throws std::runtime_error.
  virtual std::string replace(const std::string& document) const;

  /// `matched` and `replace` in one call: when the filter applies, stores the
  /// rewritten document in `output` and returns true; otherwise returns false
  /// and leaves `output` alone. `output` must not be `document`; filters that
  /// write it piece by piece reuse its capacity, and an exception may leave it
  /// half written. Filters that can answer both in one pass override it; the
  /// base version calls `matched`, then `replace`.
  virtual bool apply(const std::string& document, std::string& output) const;

  /// `apply`, telling `observer` of each replacement made, in page order. The base
  /// version calls `apply` and reports the whole page replaced when it changed.
  virtual bool apply_observed(const std::string& document, std::string& output,
                              match_observer& observer) const;
};

/// A list of filters, run in order; the settings hold two.
using filter_list = std::vector<std::shared_ptr<filter>>;
