#pragma once

#include <iterator>

#include <boost/iterator/iterator_adaptor.hpp>

#include "filters/engine/budget_steps.hpp"

/// A pointer into a document that charges every move, read and comparison to
/// the thread's filter budget: a search over it stops, with
/// filter_budget_exceeded, once it has used up the page's CPU time or
/// recursed too deep.
class budgeted_iterator
    : public boost::iterator_adaptor<budgeted_iterator, const char*, const char,
                                     std::random_access_iterator_tag, const char&> {
 public:
  budgeted_iterator() = default;
  explicit budgeted_iterator(const char* at) : iterator_adaptor(at) {}

 private:
  friend class boost::iterator_core_access;

  const char& dereference() const {
    filter_budget_detail::step();
    return *base_reference();
  }
  void increment() {
    filter_budget_detail::step();
    ++base_reference();
  }
  void decrement() {
    filter_budget_detail::step();
    --base_reference();
  }
  void advance(std::ptrdiff_t n) {
    filter_budget_detail::step();
    base_reference() += n;
  }
  bool equal(const budgeted_iterator& other) const {
    filter_budget_detail::step();
    return base_reference() == other.base_reference();
  }
  std::ptrdiff_t distance_to(const budgeted_iterator& other) const {
    filter_budget_detail::step();
    return other.base_reference() - base_reference();
  }
};
