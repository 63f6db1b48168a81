#include "filters/filter.hpp"

#include <stdexcept>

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
