// FBaseMap: a keyed table over a hash map whose insert keeps the first value stored for a key.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <utility>

template <typename K, typename V, typename Map = std::unordered_map<K, V>>
class FBaseMap {
 public:
  FBaseMap() : m_map(8) { m_map.max_load_factor(1.0f); }
  virtual ~FBaseMap() = default;
  FBaseMap(const FBaseMap&) = default;
  FBaseMap& operator=(const FBaseMap&) = default;
  FBaseMap(FBaseMap&&) = default;
  FBaseMap& operator=(FBaseMap&&) = default;

  // Adds the pair when the key is new; an existing key keeps its value and the answer is false.
  bool Insert(const K& key, V value) { return m_map.try_emplace(key, std::move(value)).second; }

  const V* Find(const K& key) const {
    auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : &it->second;
  }
  V* Find(const K& key) {
    auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : &it->second;
  }
  bool Contains(const K& key) const { return m_map.find(key) != m_map.end(); }
  bool Erase(const K& key) { return m_map.erase(key) > 0; }
  void Clear() { m_map.clear(); }

  size_t size() const { return m_map.size(); }
  bool empty() const { return m_map.empty(); }
  auto begin() const { return m_map.begin(); }
  auto end() const { return m_map.end(); }

 private:
  Map m_map;
};
