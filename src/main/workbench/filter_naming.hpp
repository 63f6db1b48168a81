#pragma once

#include <cstddef>
#include <string>

#include "filters/filter_observer.hpp"

/// A filter's place in the chain as the user finds it in config.xml:
/// "filters #2" or "filters_append_on_match #1" (counted from 1, in chain order).
std::string filter_label(filter_chain_observer::list which, std::size_t index);
