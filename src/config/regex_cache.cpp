#include "config/regex_cache.hpp"

#include <mutex>

#include <boost/format.hpp>
#include <quarn/quarn>

namespace {

// One lock for filling every pattern cache.
std::mutex& cache_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

regex_cache::regex_cache(const regex_cache& other) {
  std::lock_guard<std::mutex> lock(cache_mutex());
  owner_ = other.owner_;
  published_.store(owner_.get(), std::memory_order_release);
}

regex_cache& regex_cache::operator=(const regex_cache& other) {
  if (this == &other) return *this;
  std::lock_guard<std::mutex> lock(cache_mutex());
  owner_ = other.owner_;
  published_.store(owner_.get(), std::memory_order_release);
  return *this;
}

bool regex_cache::empty() const { return published_.load(std::memory_order_acquire) == nullptr; }

const regex_cache::regex_list& regex_cache::get(const std::vector<std::string>& patterns) const {
  return fill(patterns, nullptr);
}

const regex_cache::regex_list& regex_cache::fill(const std::vector<std::string>& patterns,
                                                 const char* skip_invalid_of) const {
  if (const regex_list* list = published_.load(std::memory_order_acquire)) return *list;

  std::lock_guard<std::mutex> lock(cache_mutex());
  if (const regex_list* list = published_.load(std::memory_order_acquire)) return *list;
  quarn::log(quarn::info, "Compiling regular expressions");
  auto compiled = std::make_shared<regex_list>();
  compiled->reserve(patterns.size());
  for (const std::string& pattern : patterns) {
    try {
      compiled->push_back(boost::xpressive::sregex::compile(pattern));
    } catch (const boost::xpressive::regex_error& e) {
      if (skip_invalid_of == nullptr) throw;
      quarn::log(quarn::error, boost::format("Invalid %1% pattern, ignored (%2%): %3%") %
                                   skip_invalid_of % pattern % e.what());
    }
  }
  // Published only when complete, so readers never see a part.
  owner_ = std::move(compiled);
  published_.store(owner_.get(), std::memory_order_release);
  return *owner_;
}

bool regex_cache::any_search(const std::vector<std::string>& patterns,
                             const std::string& text) const {
  return search(patterns, text, nullptr);
}

bool regex_cache::any_search_skipping_invalid(const std::vector<std::string>& patterns,
                                              const std::string& text,
                                              const char* list_name) const {
  return search(patterns, text, list_name);
}

bool regex_cache::search(const std::vector<std::string>& patterns, const std::string& text,
                         const char* skip_invalid_of) const {
  if (empty() && patterns.empty()) return false;
  for (const auto& expression : fill(patterns, skip_invalid_of)) {
    if (boost::xpressive::regex_search(text, expression)) return true;
  }
  return false;
}
