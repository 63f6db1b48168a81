#pragma once

#include <memory>

#include "filters/engine/expression_tree.hpp"

namespace re2 {
class RE2;
}

/// RE2 for `tree`, with the options that make it read bytes as Xpressive does
/// (Latin-1, dot matching newline, leftmost-first); null when RE2 rejects it.
std::unique_ptr<re2::RE2> compile_linear_engine(const expression_node& tree);
