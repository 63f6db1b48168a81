/*
 * Builds the label from the list's name and the 1-based position, so index 1 in filters gives
 * "filters #2".
 */
#include "main/workbench/filter_naming.hpp"

std::string filter_label(filter_chain_observer::list which, std::size_t index) {
  const char* list = which == filter_chain_observer::list::filters ? "filters"
                                                                    : "filters_append_on_match";
  return std::string(list) + " #" + std::to_string(index + 1);
}
