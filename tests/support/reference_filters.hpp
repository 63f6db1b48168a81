#pragma once

#include <cstddef>
#include <string>

class regex_replace_filter;
class settings;
struct tag_positions;

// The plain Xpressive filtering the fast paths must agree with byte for byte:
// sregex::compile with no options, regex_search with default flags, `matched`
// and then `replace`, no budget. For the differential tests and benchmarks;
// none of it is in the product.

/// True when the filter's expression matches anywhere in `document`.
bool reference_matched(const regex_replace_filter& f, const std::string& document);

/// `document` with every match replaced, found the plain way.
std::string reference_replace(const regex_replace_filter& f, const std::string& document);

/// Offset just past the start tag `tag_name` found at or after `from` and
/// before `limit` (0 means the end of the document), in a lower-cased
/// document. Throws html_parse_exception when there is no complete start tag.
std::size_t reference_start_tag_end(const std::string& document, std::size_t from,
                                    const std::string& tag_name, std::size_t limit);

/// html_filter::locate_tags the plain way, on a lower-case copy of the page
/// (its end-tag errors say less).
tag_positions reference_locate_tags(const std::string& document);

/// apply_filters with every regex and replace filter of both lists run the
/// plain way (replace filters on a lower-case copy of the page).
std::string reference_apply_filters(const settings& config, const std::string& document);
