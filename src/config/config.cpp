#include "config/config.hpp"

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <typeinfo>

#include <boost/archive/xml_oarchive.hpp>

#include "config/checked_xml_iarchive.hpp"
#include "config/config_serialization.hpp"

namespace {

// Splits one filter list by exact type; filters of other types are not stored.
void split(const std::vector<std::shared_ptr<filter>>& list,
           std::vector<regex_replace_filter*>& regex_filters,
           std::vector<replace_filter*>& replace_filters) {
  regex_filters.clear();
  replace_filters.clear();
  for (const auto& f : list) {
    if (!f) continue;
    const filter& object = *f;  // clang warns on typeid of an expression with side effects
    if (typeid(object) == typeid(regex_replace_filter)) {
      regex_filters.push_back(static_cast<regex_replace_filter*>(f.get()));
    } else if (typeid(object) == typeid(replace_filter)) {
      replace_filters.push_back(static_cast<replace_filter*>(f.get()));
    }
  }
}

// Takes ownership of the loaded filters. The archive gives an object that
// the file references twice as the same pointer: it gets one owner.
class ownership_transfer {
 public:
  template <class T>
  void append(const std::vector<T*>& loaded, std::vector<std::shared_ptr<filter>>& list) {
    for (T* raw : loaded) {
      if (raw == nullptr) continue;  // a null item in a hand-edited file
      auto found = owners_.find(raw);
      if (found == owners_.end()) {
        found = owners_.emplace(raw, std::shared_ptr<filter>(raw)).first;
      }
      list.push_back(found->second);
    }
  }

 private:
  std::map<filter*, std::shared_ptr<filter>> owners_;
};

// An object reference in the file may name any object the archive tracks, and the
// file itself says which classes are tracked: a crafted file can make a filter
// pointer name the config being loaded, or one of its members. Those all lie inside
// `stored`; every other tracked object is a filter the archive created.
bool inside(const config& stored, const void* p) {
  const auto begin = reinterpret_cast<std::uintptr_t>(&stored);
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  return at >= begin && at < begin + sizeof(config);
}

// The filter a loaded pointer names. Both filter kinds derive from `filter` alone,
// so it starts where they do; no cast is checked against a type it may not have.
template <class T>
const filter* as_filter(T* p) {
  return reinterpret_cast<const filter*>(p);
}

// Every loaded pointer names a filter of its list's kind (a reference may also name
// a filter of the other kind).
bool loaded_pointers_valid(const config& stored) {
  const auto check = [&stored](const auto& list, const std::type_info& kind) {
    for (const auto* p : list) {
      if (p == nullptr) continue;
      if (inside(stored, p) || typeid(*as_filter(p)) != kind) return false;
    }
    return true;
  };
  return check(stored.regex_replace_filters, typeid(regex_replace_filter)) &&
         check(stored.replace_filters, typeid(replace_filter)) &&
         check(stored.regex_replace_filters_append_on_match, typeid(regex_replace_filter)) &&
         check(stored.replace_filters_append_on_match, typeid(replace_filter));
}

// Frees the filters created by a load that failed half way or was refused; each once,
// and never an object that is not a created filter.
void free_loaded(config& stored) {
  std::set<const filter*> created;
  const auto collect = [&](const auto& list) {
    for (const auto* p : list) {
      if (p != nullptr && !inside(stored, p)) created.insert(as_filter(p));
    }
  };
  collect(stored.regex_replace_filters);
  collect(stored.replace_filters);
  collect(stored.regex_replace_filters_append_on_match);
  collect(stored.replace_filters_append_on_match);
  for (const filter* f : created) delete f;
  stored.regex_replace_filters.clear();
  stored.replace_filters.clear();
  stored.regex_replace_filters_append_on_match.clear();
  stored.replace_filters_append_on_match.clear();
}

}  // namespace

template <class Archive>
void config::save(Archive& ar, const unsigned int /*version*/) const {
  // The pointer lists are scratch space filled from the settings at each save.
  auto& self = const_cast<config&>(*this);
  split(config_settings.filters, self.regex_replace_filters, self.replace_filters);
  split(config_settings.filters_append_on_match, self.regex_replace_filters_append_on_match,
        self.replace_filters_append_on_match);

  ar << boost::serialization::make_nvp("config_settings", config_settings);
  ar << boost::serialization::make_nvp("regex_replace_filters", regex_replace_filters);
  ar << boost::serialization::make_nvp("replace_filters", replace_filters);
  ar << boost::serialization::make_nvp("regex_replace_filters_append_on_match",
                                       regex_replace_filters_append_on_match);
  ar << boost::serialization::make_nvp("replace_filters_append_on_match",
                                       replace_filters_append_on_match);
}

template <class Archive>
void config::load(Archive& ar, const unsigned int /*version*/) {
  try {
    ar >> boost::serialization::make_nvp("config_settings", config_settings);
    ar >> boost::serialization::make_nvp("regex_replace_filters", regex_replace_filters);
    ar >> boost::serialization::make_nvp("replace_filters", replace_filters);
    ar >> boost::serialization::make_nvp("regex_replace_filters_append_on_match",
                                         regex_replace_filters_append_on_match);
    ar >> boost::serialization::make_nvp("replace_filters_append_on_match",
                                         replace_filters_append_on_match);
  } catch (...) {
    free_loaded(*this);
    throw;
  }
  if (!loaded_pointers_valid(*this)) {
    free_loaded(*this);
    throw std::runtime_error("config.xml: a filter item refers to an object that is no such filter");
  }

  // Within each list the regex filters come first, then the replace filters.
  ownership_transfer transfer;
  transfer.append(regex_replace_filters, config_settings.filters);
  transfer.append(replace_filters, config_settings.filters);
  transfer.append(regex_replace_filters_append_on_match, config_settings.filters_append_on_match);
  transfer.append(replace_filters_append_on_match, config_settings.filters_append_on_match);
}

template void config::save(boost::archive::xml_oarchive&, const unsigned int) const;
template void config::load(checked_xml_iarchive&, const unsigned int);

void save_settings(const settings& values, std::ostream& out) {
  config stored;
  stored.config_settings = values;
  {
    boost::archive::xml_oarchive archive(out);
    const config& to_write = stored;
    archive << boost::serialization::make_nvp("config", to_write);
  }  // the archive writes its closing element here
  out.flush();
}

void save_settings(const settings& values, const std::string& path) {
  std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path + " for writing");
  save_settings(values, file);
  if (!file) throw std::runtime_error("cannot write " + path);
}

settings load_settings(std::istream& in) {
  config stored;
  checked_xml_iarchive archive(in);
  archive >> boost::serialization::make_nvp("config", stored);
  archive.finish();
  return stored.config_settings;
}

settings load_settings(const std::string& path) {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path + " for reading");
  return load_settings(file);
}
