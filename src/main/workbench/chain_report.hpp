#pragma once

#include <iosfwd>
#include <string>

#include "main/workbench/chain_recorder.hpp"

/// Writes what each recorded filter did to `page`: a line per filter (its place, what
/// it is, how many replacements, its CPU time), then a line per replacement with its
/// line:column in `page`, the matched text and what it became.
void write_chain_report(std::ostream& out, const chain_recorder& recorder,
                        const std::string& page);
