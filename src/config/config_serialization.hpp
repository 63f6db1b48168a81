#pragma once

// How the settings and the two filter kinds appear in config.xml. Element
// names and order are the stored format; changing them breaks existing files.

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>

#include "config/settings.hpp"
#include "filters/regex_replace_filter.hpp"
#include "filters/replace_filter.hpp"

namespace boost::serialization {

/// The plain settings; the filter lists are written by `config`. Files of class
/// version 0 end after "url_blacklist", those of version 1 after
/// "upstream_trusted_cas", those of version 2 after "forward_accept_encoding", those of
/// version 3 after "learned_exemption_hours"; all load with the later members at their
/// defaults.
template <class Archive>
void serialize(Archive& ar, ::settings& values, const unsigned int version) {
  ar& make_nvp("use_fetching", values.use_fetching);
  ar& make_nvp("incoming_whitelist", values.incoming_whitelist);
  ar& make_nvp("user_agent_whitelist_for_filtering", values.user_agent_whitelist_for_filtering);
  ar& make_nvp("url_blacklist", values.url_blacklist);
  if (version >= 1) {
    ar& make_nvp("https_filtering", values.https_filtering);
    ar& make_nvp("https_filtering_exempt", values.https_filtering_exempt);
    ar& make_nvp("upstream_trusted_cas", values.upstream_trusted_cas);
  }
  if (version >= 2) ar& make_nvp("forward_accept_encoding", values.forward_accept_encoding);
  if (version >= 3) ar& make_nvp("learned_exemption_hours", values.learned_exemption_hours);
  if (version >= 4) ar& make_nvp("upstream_proxy", values.upstream_proxy);
}

template <class Archive>
void serialize(Archive& ar, ::regex_replace_filter& f, const unsigned int /*version*/) {
  ar& make_nvp("search_expression", f.search_expression);
  ar& make_nvp("replace_format", f.replace_format);
  ar& make_nvp("html_encode_matches", f.html_encode_matches);
}

template <class Archive>
void serialize(Archive& ar, ::replace_filter& f, const unsigned int /*version*/) {
  ar& make_nvp("replace_part", f.replace_part);
  ar& make_nvp("replace_code", f.replace_code);
}

}  // namespace boost::serialization

// Version 1 added https_filtering, https_filtering_exempt and upstream_trusted_cas;
// version 2 added forward_accept_encoding; version 3 added learned_exemption_hours;
// version 4 added upstream_proxy.
BOOST_CLASS_VERSION(::settings, 4)
