#include "base/module_table.h"

#include <algorithm>
#include <cstring>

namespace {

// A record: a flags byte, the source table's place (kInlineTable: the name follows the fields),
// then each string as its length (7 bits a byte, low first) and its bytes: the key, the name
// unless it is the key, the other fields in their order.
constexpr unsigned char kNameIsKey = 1;
constexpr unsigned char kInlineTable = 0xFF;
constexpr size_t kFirstBlockBytes = 4096;
constexpr size_t kLargestBlockBytes = size_t{1} << 20;

// The fields after the name, in their packed order.
constexpr FString HWBACKUP_MODULEINFO::*kFields[] = {
    &HWBACKUP_MODULEINFO::appName,      &HWBACKUP_MODULEINFO::bundleVersionName,
    &HWBACKUP_MODULEINFO::moduleType,   &HWBACKUP_MODULEINFO::instanceName,
    &HWBACKUP_MODULEINFO::encMsgV3,     &HWBACKUP_MODULEINFO::checkMsgV3,
    &HWBACKUP_MODULEINFO::encryptionSalt, &HWBACKUP_MODULEINFO::encryptionIv,
};

size_t PackedSize(std::string_view s) {
  size_t bytes = 1;
  for (size_t n = s.size(); n >= 0x80; n >>= 7) ++bytes;
  return bytes + s.size();
}

char* Put(char* out, std::string_view s) {
  size_t n = s.size();
  for (; n >= 0x80; n >>= 7) *out++ = static_cast<char>((n & 0x7F) | 0x80);
  *out++ = static_cast<char>(n);
  if (!s.empty()) std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

std::string_view Take(const char** in) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*in);
  size_t n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const unsigned char b = *p++;
    n |= static_cast<size_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
  }
  const std::string_view s(reinterpret_cast<const char*>(p), n);
  *in = reinterpret_cast<const char*>(p) + n;
  return s;
}

}  // namespace

char* PackedModules::Room(size_t bytes) {
  if (m_capacity - m_used < bytes) {
    const size_t last = m_blocks.empty() ? kFirstBlockBytes / 2 : m_capacity;
    m_capacity = std::max(bytes, std::min(last * 2, kLargestBlockBytes));
    m_blocks.push_back(std::make_unique<char[]>(m_capacity));
    m_used = 0;
  }
  char* room = m_blocks.back().get() + m_used;
  m_used += bytes;
  return room;
}

const char* PackedModules::Append(std::string_view key, const HWBACKUP_MODULEINFO& module) {
  const bool nameIsKey = module.name == key;
  size_t table = std::find(m_tables.begin(), m_tables.end(), module.sourceTable) - m_tables.begin();
  if (table == m_tables.size() && table < kInlineTable) m_tables.push_back(module.sourceTable);
  if (table >= kInlineTable) table = kInlineTable;

  size_t bytes = 2 + PackedSize(key);
  if (!nameIsKey) bytes += PackedSize(module.name);
  for (const auto field : kFields) bytes += PackedSize(module.*field);
  if (table == kInlineTable) bytes += PackedSize(module.sourceTable);

  char* const record = Room(bytes);
  char* out = record;
  *out++ = static_cast<char>(nameIsKey ? kNameIsKey : 0);
  *out++ = static_cast<char>(table);
  out = Put(out, key);
  if (!nameIsKey) out = Put(out, module.name);
  for (const auto field : kFields) out = Put(out, module.*field);
  if (table == kInlineTable) Put(out, module.sourceTable);
  return record;
}

std::string_view PackedModules::KeyOf(const char* record) {
  const char* in = record + 2;
  return Take(&in);
}

HWBACKUP_MODULEINFO PackedModules::Unpack(const char* record) const {
  HWBACKUP_MODULEINFO module;
  const unsigned char flags = static_cast<unsigned char>(record[0]);
  const unsigned char table = static_cast<unsigned char>(record[1]);
  const char* in = record + 2;
  const std::string_view key = Take(&in);
  module.name = (flags & kNameIsKey) != 0 ? key : Take(&in);
  for (const auto field : kFields) module.*field = Take(&in);
  module.sourceTable = table == kInlineTable ? FString(Take(&in)) : m_tables[table];
  return module;
}

void PackedModules::Clear() {
  m_blocks.clear();
  m_used = m_capacity = 0;
  m_tables.clear();
}

void ModuleList::Append(const HWBACKUP_MODULEINFO& module) {
  m_records.push_back(m_store.Append(module.name, module));
}

bool ModuleTable::Insert(std::string_view key, const HWBACKUP_MODULEINFO& module) {
  if (m_index.Contains(key)) return false;
  const char* record = m_store.Append(key, module);
  return m_index.Insert(PackedModules::KeyOf(record), record);
}

std::unique_ptr<const HWBACKUP_MODULEINFO> ModuleTable::Find(std::string_view key) const {
  const char* const* record = m_index.Find(key);
  if (record == nullptr) return nullptr;
  return std::make_unique<const HWBACKUP_MODULEINFO>(m_store.Unpack(*record));
}

void ModuleTable::Clear() {
  m_index.Clear();
  m_store.Clear();
}
