// The module table of an opened backup, kept packed. A descriptor may name hundreds of thousands
// of modules of ten short strings each; held as strings of their own in a hash map's nodes they
// took about four times the descriptor's text. Here the strings of each record lie one after
// another in large blocks, and the index holds only a view of the name and where its record
// starts. A record is unpacked into an HWBACKUP_MODULEINFO when it is asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/fbase_map.h"
#include "base/fstring.h"

// One module of the module table: one app, or one twin instance of a NEXT backup.
struct HWBACKUP_MODULEINFO {
  FString name;
  FString appName;
  FString bundleVersionName;
  FString moduleType;
  FString instanceName;
  FString encMsgV3;
  FString checkMsgV3;
  FString encryptionSalt;
  FString encryptionIv;
  // The descriptor table the record came from (info.xml "BackupFileModuleInfo",
  // "..._SystemData" or "..._Media"; .info.json "BackupFileModuleInfo").
  FString sourceTable;
};

// Records of modules, each under a key, packed into blocks that never move: a record stays
// where it was put for as long as the store lives (and when the store is moved).
class PackedModules {
 public:
  // The packed record; its key is KeyOf(the answer).
  const char* Append(std::string_view key, const HWBACKUP_MODULEINFO& module);
  static std::string_view KeyOf(const char* record);
  HWBACKUP_MODULEINFO Unpack(const char* record) const;
  void Clear();

 private:
  char* Room(size_t bytes);

  std::vector<std::unique_ptr<char[]>> m_blocks;
  size_t m_used = 0, m_capacity = 0;  // of the last block
  // The source tables met, which records name by their place here: a backup has a few.
  std::vector<FString> m_tables;
};

// Module records in the order they were added (a name may come more than once).
class ModuleList {
 public:
  void Append(const HWBACKUP_MODULEINFO& module);
  size_t size() const { return m_records.size(); }
  HWBACKUP_MODULEINFO operator[](size_t i) const { return m_store.Unpack(m_records[i]); }

 private:
  PackedModules m_store;
  std::vector<const char*> m_records;
};

// Module records by name; a name inserted again keeps its first record.
class ModuleTable {
  struct NameHash {
    size_t operator()(std::string_view s) const noexcept { return Fnv1a64(s.data(), s.size()); }
  };
  // The hash, the initial buckets and the load factor of FBaseMap<FString, ...>: iterating gives
  // the order the table of FStrings gave for the same inserts, which what is printed follows.
  using Index = FBaseMap<std::string_view, const char*,
                         std::unordered_map<std::string_view, const char*, NameHash>>;

 public:
  // Adds the record under `key` when the key is new; an existing key keeps its record and the
  // answer is false.
  bool Insert(std::string_view key, const HWBACKUP_MODULEINFO& module);
  // The record under that key, or null.
  std::unique_ptr<const HWBACKUP_MODULEINFO> Find(std::string_view key) const;
  bool Contains(std::string_view key) const { return m_index.Contains(key); }
  size_t size() const { return m_index.size(); }
  bool empty() const { return m_index.empty(); }
  void Clear();

  // Each key with its record, unpacked as it is reached.
  class const_iterator {
   public:
    using value_type = std::pair<FString, HWBACKUP_MODULEINFO>;
    value_type operator*() const { return {FString(it->first), store->Unpack(it->second)}; }
    const_iterator& operator++() {
      ++it;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return it == other.it; }

   private:
    friend class ModuleTable;
    const_iterator(const PackedModules* s, decltype(std::declval<const Index&>().begin()) i)
        : store(s), it(i) {}
    const PackedModules* store;
    decltype(std::declval<const Index&>().begin()) it;
  };
  const_iterator begin() const { return {&m_store, m_index.begin()}; }
  const_iterator end() const { return {&m_store, m_index.end()}; }

 private:
  PackedModules m_store;
  Index m_index;
};
