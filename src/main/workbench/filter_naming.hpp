#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "filters/filter_observer.hpp"

/// A filter's place in the chain as the user finds it in config.xml:
/// "filters #2" or "filters_append_on_match #1" (counted from 1, in chain order).
std::string filter_label(filter_chain_observer::list which, std::size_t index);

/// What a filter does, in a few words: `regex "…"` with its expression, or
/// "replace body" (head, html).
std::string filter_description(const filter& f);

/// `text` on one line for a report: quoted, with control bytes, quotes and
/// backslashes escaped, and the middle left out ("…") past `limit` characters.
std::string quoted_excerpt(std::string_view text, std::size_t limit = 72);
