#pragma once

#include <string>

class settings;

/// Runs the main filter list of `config` over `document`; when that changed
/// the bytes, runs the append-on-match list over the result too. Returns the
/// document to send. Errors of a filter (an expression that does not compile
/// raises boost::xpressive::regex_error) are passed on to the caller.
std::string apply_filters(const settings& config, const std::string& document);
