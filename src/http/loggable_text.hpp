#pragma once

#include <string>
#include <string_view>

// What of a request may go into the log. The log outlives the browsing it records and
// may be read by whoever gets the file: credentials and what an HTTPS query carries
// stay out of it.
namespace http_log {

/// Written in place of a value that is not logged.
inline constexpr std::string_view redacted = "[redacted]";

/// Whether `line` is a header line of Authorization, Proxy-Authorization, Cookie or
/// Set-Cookie (any case), well formed or not: the name ends at its colon, or at the
/// first blank of a line without one.
bool names_secret_header(std::string_view line);

/// `line` (a header line, possibly malformed) as it may be logged: the value of a
/// secret header (see names_secret_header) replaced by `redacted`, the name and the
/// separator kept. Each piece of a line that holds CR or LF is looked at on its own,
/// and every piece behind a secret one is replaced whole. With `follows_secret` (the
/// line before it was a secret header's), a folded line, one that begins with a blank,
/// goes on that value and is replaced after its blanks.
std::string loggable_header_line(std::string_view line, bool follows_secret = false);

/// `url` as it may be logged: an https URL without its query and fragment; any other
/// as it is.
std::string loggable_url(std::string_view url);

}  // namespace http_log
