/*
 * Base behaviour of a content filter: `matched` and `replace` throw unless overridden, `apply`
 * combines them, `apply_observed` reports a change as one whole-page replacement, and `compiled`
 * returns a non-owning pointer to the filter itself.
 */
#include "filters/filter.hpp"

#include <stdexcept>

#include "filters/filter_observer.hpp"

bool filter::matched(const std::string&) const {
  throw std::runtime_error("filter::matched not implemented");
}

std::string filter::replace(const std::string&) const {
  throw std::runtime_error("filter::replace not implemented");
}

bool filter::apply(const std::string& document, std::string& output) const {
  if (!matched(document)) return false;
  output = replace(document);
  return true;
}

bool filter::apply_observed(const std::string& document, std::string& output,
                            match_observer& observer) const {
  if (!apply(document, output)) return false;
  // A filter that applied but left the page identical reports nothing; a 10-byte page rewritten to
  // 14 bytes reports replaced(0, 10, 0, 14).
  if (output != document) observer.replaced(0, document.size(), 0, output.size());
  return true;
}

std::shared_ptr<const filter> filter::compiled() const {
  // Owns nothing: the filter itself is kept by whoever keeps the compiled list.
  return std::shared_ptr<const filter>(std::shared_ptr<const filter>(), this);
}

std::string filter::name() const { return "filter"; }

std::string filter::summary(std::size_t) const { return "filter"; }

std::string filter::description_html() const { return "<i>unknown filter</i>"; }

std::optional<std::string> filter::problem() const { return std::nullopt; }
