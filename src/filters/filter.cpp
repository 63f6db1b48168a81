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
  if (output != document) observer.replaced(0, document.size(), 0, output.size());
  return true;
}
