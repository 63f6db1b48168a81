#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "http/node_pool.hpp"

/// One HTTP message head: its first line and its header fields.
///
/// Lookups are case-insensitive and the first value received under a name wins.
/// Every header line is kept for serialisation, so repeated lines such as two
/// "Set-Cookie" headers reach the other side; output is sorted by name, with the
/// lines of one name in the order they arrived.
class headers_map {
 public:
  /// Header lines keyed by the name as received; equal names keep arrival order.
  using header_lines = std::multimap<std::string, std::string>;

  headers_map() = default;
  headers_map(const headers_map&) = default;
  headers_map(headers_map&&) = default;
  headers_map& operator=(const headers_map&) = default;
  headers_map& operator=(headers_map&&) = default;
  virtual ~headers_map();

  /// Replaces the content with the head found in `buffer`, whose lines end with `eol`
  /// ("\r\n" or "\n"). False when the head is incomplete, a header line is bad or
  /// Content-Length lines disagree; good lines are stored even then, and
  /// `first_line()` is set whenever a line feed exists.
  bool parse(const std::string& buffer, const std::string& eol);

  /// Stores a header; the value is trimmed. Lookups keep the first value under a name.
  void add_header(const std::string& name, const std::string& value);
  /// The first value stored under `name` (any letter case), or "" when there is none.
  std::string get_header(const std::string& name) const;
  /// Whether a header of that name (any letter case) is stored.
  bool has_header(const std::string& name) const;
  /// Removes every line of that name, in every spelling, from lookups and output.
  void remove_header(const std::string& name);
  /// Replaces all lines of that name by one line spelt `name`; the value is kept as given.
  void set_header(const std::string& name, const std::string& value);

  /// The Content-Length value. Throws boost::bad_lexical_cast when it is missing or
  /// is not a plain decimal number that fits 64 bits.
  std::uint64_t content_length() const;
  /// Expect is exactly "100-continue".
  bool expects_continue() const;

  /// The head as text: first line, header lines sorted by name, empty line; CR LF ends.
  std::string to_string() const;
  /// Empties the headers and the first line.
  void clear();

  /// The first line (request or status line), trimmed, without its line end.
  const std::string& first_line() const { return first_line_; }
  /// Every stored header line, sorted by name as received.
  const header_lines& headers() const { return headers_; }

  /// Whether Content-Length lines carry different values (such a head fails to parse).
  bool content_lengths_conflict() const;

 protected:
  /// Every header line, by name as received (case kept).
  header_lines headers_;
  /// The trimmed first line.
  std::string first_line_;
  /// Lower-cased name -> first value stored under it; serves every lookup.
  std::map<std::string, std::string, std::less<>> lower_headers_;

 private:
  using lookup_lines = std::map<std::string, std::string, std::less<>>;
  /// Stores one header line whose value is already trimmed.
  void store(std::string_view name, std::string_view trimmed_value);
  /// The lookup entry for `name` in any letter case, or end().
  lookup_lines::const_iterator find_lower(std::string_view name) const;

  node_pool<header_lines> spare_lines_;
  node_pool<lookup_lines> spare_lookups_;

  /// False (logged) when Content-Length lines carry different values.
  bool content_lengths_agree() const;
};
