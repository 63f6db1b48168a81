#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include <boost/serialization/split_member.hpp>

#include "config/settings.hpp"

class regex_replace_filter;
class replace_filter;

/// The stored shape of `settings`: each filter list split into one list per
/// filter kind, so the archive can write them through plain pointers. The
/// pointer lists never own the filters.
class config {
 public:
  config() = default;
  config(const config&) = delete;
  config& operator=(const config&) = delete;
  virtual ~config() = default;

  /// The settings being written or read.
  settings config_settings;
  /// The regex filters of `filters`.
  std::vector<regex_replace_filter*> regex_replace_filters;
  /// The replace filters of `filters`.
  std::vector<replace_filter*> replace_filters;
  /// The regex filters of `filters_append_on_match`.
  std::vector<regex_replace_filter*> regex_replace_filters_append_on_match;
  /// The replace filters of `filters_append_on_match`.
  std::vector<replace_filter*> replace_filters_append_on_match;

  template <class Archive>
  void save(Archive& ar, unsigned version) const;
  template <class Archive>
  void load(Archive& ar, unsigned version);
  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

/// Writes `values` to `path` as an XML archive, replacing the file.
void save_settings(const settings& values, const std::string& path = "config.xml");

/// Reads the settings stored in `path`. Throws on any failure (missing file,
/// malformed XML, wrong header, unexpected element or value).
settings load_settings(const std::string& path = "config.xml");

/// The same two, on streams (the file versions open the file and call these).
void save_settings(const settings& values, std::ostream& out);
settings load_settings(std::istream& in);
