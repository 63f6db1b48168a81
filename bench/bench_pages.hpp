#pragma once

#include <cstddef>
#include <string>

// Pages for the filter-chain benchmarks. Widget URLs point at 127.0.0.1, so
// nothing could be fetched from them even if something tried.

/// Ordinary markup (text, links, images, plain scripts and iframes) with no
/// widget, about `size` bytes, with complete html, head and body elements.
std::string plain_page(std::size_t size);

/// Ordinary markup with about 1,000 widget iframes (and some fb: and div
/// widgets) and 500 loader scripts per MiB spread through it.
std::string widget_page(std::size_t size);

/// The hostile pages: unclosed widget-like iframes; all "<"; one unterminated
/// script followed by the script host again and again.
std::string unclosed_iframes_page(std::size_t size);
std::string angle_brackets_page(std::size_t size);
std::string unterminated_script_page(std::size_t size);
/// Unclosed iframes each followed by a small widget: every search of a
/// leftmost-first engine runs to the end of the page before settling.
std::string unclosed_iframe_then_widget_page(std::size_t size);
