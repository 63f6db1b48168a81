#pragma once

#include <cstddef>
#include <memory>
#include <optional>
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

  /// The form of this filter that runs pages: made once (a regex filter's expression
  /// compiled) and only read after that, by every thread at once. It refers to this
  /// filter, which must outlive it; a filter with nothing to prepare is its own
  /// compiled form (a pointer that owns nothing). Throws invalid_expression
  /// (filters/engine/regex_engine.hpp) for an expression that does not compile.
  virtual std::shared_ptr<const filter> compiled() const;

  /// What log lines call the filter: a regex filter's expression, "replace body", ...
  virtual std::string name() const;

  /// The filter in a few words for a report, on one line: `regex "..."` with its
  /// expression quoted and cut to `limit` characters, "replace body", ...
  virtual std::string summary(std::size_t limit) const;

  /// The filter as the status page shows it: HTML, every value in it escaped.
  virtual std::string description_html() const;

  /// Why the proxy cannot use the filter as written (an expression the engine refuses,
  /// with its reason; a template that never changes a page), or nothing.
  virtual std::optional<std::string> problem() const;
};

/// A list of filters, run in order; the settings hold two.
using filter_list = std::vector<std::shared_ptr<filter>>;

/// The compiled forms of a list of filters (filter::compiled), in the list's order:
/// what the chain runs.
using compiled_filters = std::vector<std::shared_ptr<const filter>>;
