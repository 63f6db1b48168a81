#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

/// Tree nodes of a map kept after `clear`, so the next head of a connection reuses
/// their memory (key and value strings keep their capacity too). A copy starts empty.
template <class Map>
class node_pool {
 public:
  node_pool() = default;
  node_pool(const node_pool&) {}
  node_pool& operator=(const node_pool&) { return *this; }
  node_pool(node_pool&&) = default;
  node_pool& operator=(node_pool&&) = default;

  /// Empties `map`, keeping up to a head's worth of its nodes.
  void take_all(Map& map) {
    while (!map.empty() && nodes_.size() < kept_at_most) nodes_.push_back(map.extract(map.begin()));
    map.clear();
  }

  /// Inserts (key, value) into `map` in a kept node when there is one; false when a
  /// unique map already holds the key (the map is then unchanged).
  bool insert(Map& map, std::string_view key, std::string_view value) {
    if (nodes_.empty()) {
      if constexpr (is_multi) {
        map.emplace(std::string(key), std::string(value));
        return true;
      } else {
        return map.emplace(std::string(key), std::string(value)).second;
      }
    }
    typename Map::node_type node = std::move(nodes_.back());
    nodes_.pop_back();
    node.key().assign(key);
    node.mapped().assign(value);
    if constexpr (is_multi) {
      map.insert(std::move(node));  // after the lines of the same name
      return true;
    } else {
      auto placed = map.insert(std::move(node));
      if (!placed.inserted) nodes_.push_back(std::move(placed.node));
      return placed.inserted;
    }
  }

 private:
  static constexpr std::size_t kept_at_most = 64;
  static constexpr bool is_multi =
      std::is_same_v<Map, std::multimap<typename Map::key_type, typename Map::mapped_type,
                                        typename Map::key_compare>>;
  std::vector<typename Map::node_type> nodes_;
};
