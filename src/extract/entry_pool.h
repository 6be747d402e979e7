// EntryPool: the writer threads an archive's entries are handed to, and the entries handed over
// whose outcome is not settled yet, in archive order.
//
// One reader goes through the archive in order and decides every placement; the writers only
// create and fill files. The results equal those of a single writer by construction:
// - an entry waits until every pending entry whose path is the same, or one below the other
//   (a file and a folder of the same name), is settled, so entries touching one name reach the
//   disk in archive order and every decision that looks at an earlier entry's outcome sees it;
// - the entries of one folder pending at a time go to the same writer (which also keeps that
//   folder open);
// - outcomes (counts, items, messages, the caller's callback) are settled strictly in archive
//   order, on the reader's thread.
// Memory stays bounded: the data waiting for the writers is capped in all, and so is the number
// of pending entries; a large entry streams through its writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/fpath.h"
#include "extract/file_writer_thread.h"

class EntryPool {
 public:
  // The data that may wait for the writers together, and the entries that may be pending.
  static constexpr size_t kQueuedBytes = size_t{16} << 20;
  static constexpr size_t kMaxPending = 1024;
  // Entry data goes to a writer in pieces of at most this much, so that its buffers are reused.
  static constexpr size_t kPieceBytes = size_t{1} << 20;

  // `writers` threads, at least 2, once started.
  explicit EntryPool(unsigned writers);
  ~EntryPool();
  EntryPool(const EntryPool&) = delete;
  EntryPool& operator=(const EntryPool&) = delete;

  // False when the threads could not be had; the pool cannot be used then.
  bool Start();

  // The key two paths (below one output folder) conflict by: the components in the system's
  // bytes, empty and "." ones left out, joined by '/'.
  static std::string Key(const FPath& relative);
  // The writer for a path of that key: the same for every path of one folder while entries of
  // that folder are pending; a folder with none goes to the writer with the fewest entries
  // still to write.
  FileWriterThread& WriterFor(const std::string& key);
  // The writer with the fewest bytes of WriteFrom still to write: for an entry large enough
  // that spreading the writing matters more than keeping its folder with one writer.
  FileWriterThread& LeastBusyWriter();
  // The writers, to set up each before entries are handed to them.
  const std::vector<std::unique_ptr<FileWriterThread>>& Writers() const { return m_writers; }
  // Settles pending entries, oldest first, until none conflicts with `key`.
  void SettleConflicts(const std::string& key);

  using Settle = std::function<void(const FileWriterThread::EntryOutcome&)>;
  // An entry handed to `writer` as `ticket` under `key`; `settle` runs with its outcome.
  void AddEntry(FileWriterThread& writer, uint64_t ticket, std::string key, Settle settle);
  // Something to do in archive order after the entries pending now (a message, an item).
  void Later(std::function<void()> effect);
  // Settles everything pending.
  void Drain();

 private:
  struct Node;
  struct Pending {
    FileWriterThread* writer = nullptr;  // none for Later
    uint64_t ticket = 0;
    std::string key;
    bool folderCounted = false;  // counted with its folder's writer
    Node* node = nullptr;        // its key's node, counting it
    Settle settle;
    std::function<void()> effect;
  };
  bool Conflicts(std::string_view key);
  // Counts one more (`delta` 1) or one less (-1) pending entry at `node`, and in its folders.
  static void Count(Node* node, int delta);
  void SettleOldest();

  const unsigned m_count;
  WriteBudget m_budget{kQueuedBytes};
  std::vector<std::unique_ptr<FileWriterThread>> m_writers;
  std::deque<Pending> m_pending;
  // Pending entries by key (files) and by every folder above them (folders): a node per key
  // and per folder, linked to the node of its folder, so that an entry is counted and let go
  // of along that chain. A lookup hashes all prefixes of a key in one pass and finds them by
  // those hashes; nodes counting nothing are swept out now and then, never one by one (a node
  // below may still point at its folder's).
  struct Hashed {
    std::string_view text;
    size_t hash;
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const;
    size_t operator()(const Hashed& key) const { return key.hash; }
  };
  struct KeyEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
    bool operator()(const Hashed& a, std::string_view b) const { return a.text == b; }
    bool operator()(std::string_view a, const Hashed& b) const { return a == b.text; }
  };
  struct Node {
    uint32_t files = 0, folders = 0;
    Node* folder = nullptr;  // the node of the folder above, or none at the top
  };
  std::unordered_map<std::string, Node, KeyHash, KeyEqual> m_keys;
  size_t m_sweepAt = kMaxPending * 8;
  // The key's folder prefixes (before each '/') and then the key itself, with their hashes.
  static void Prefixes(std::string_view key, std::vector<Hashed>* out);
  std::vector<Hashed> m_prefixes;  // reused by Conflicts and NodeOf
  // The node of `key`, made with those of its folders when missing.
  Node* NodeOf(std::string_view key);
  void Sweep();
  // The writer of each folder with entries pending that WriterFor gave it, and how many.
  struct FolderWriter {
    FileWriterThread* writer = nullptr;
    uint32_t pending = 0;
  };
  std::unordered_map<std::string, FolderWriter, KeyHash, KeyEqual> m_folderWriters;
  // Counts a pending entry of `key` with its folder's writer when `writer` is that; true when
  // it did. ReleaseFolderWriter lets go of one counted.
  bool CountFolderWriter(std::string_view key, const FileWriterThread* writer);
  void ReleaseFolderWriter(std::string_view key);
};

// The writer threads an extraction uses by default: one per core, at most 8.
unsigned DefaultWriterThreads();
