#include "extract/media_kind.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/apple_double.h"
#include "base/diag.h"
#include "crypto/ciphers.h"
#include "crypto/codecs.h"
#include "crypto/ctr_file_reader.h"
#include "crypto/file_decryptor.h"
#include "crypto/media_key.h"
#include "extract/file_writer_thread.h"
#include "extract/output_file.h"
#include "extract/output_paths.h"
#include "extract/stored_file_copy.h"
#include "platform/file_system.h"

namespace {

namespace fs = std::filesystem;

constexpr char kStoredSuffix[] = ".enc";
constexpr size_t kIvDigits = 32;
// Files handed to the writer thread before the oldest is waited for.
constexpr size_t kMaxPending = 64;
// Plaintext handed to the writer thread at a time.
constexpr size_t kChunk = kCipherInputBufferSize;
// Media files are written from their first byte in aligned 4 MiB chunks, so writes of 256 KiB
// each get a page-cache folio of that size, carved from the kernel's large free blocks; on a VM
// guest that hands free memory back to its host those must first be brought back, and the run
// took up to twice as long whenever they had been (measured: bsdtar, whose writes are smaller
// and unaligned, never paid it). Writes of 64 KiB get folios a quarter that size.
constexpr size_t kMediaWritePiece = 64 << 10;

FPath Below(const FPath& base, const FPath& relative) { return FPath(base.Text(), relative); }

// Streams the plaintext of one decryption into root/relative, opening it with the first chunk.
class OutputSink {
 public:
  OutputSink(const FPath& root, const FPath& relative, const ManifestTarget& manifest,
             const FPath& stored)
      : m_root(root), m_relative(relative) {
    m_file.RecordTo(manifest, stored, {});
    m_file.SetWritePiece(kMediaWritePiece);
  }

  ChunkSink Sink() {
    return [this](const char* data, int32_t count) {
      if (m_failed) return false;
      if (!m_opened) {
        m_opened = true;
        if (!m_file.Open(m_root, m_relative, false)) return Fail();
      }
      if (data == nullptr || count <= 0) return true;
      if (!m_file.WriteAt(m_offset, data, static_cast<size_t>(count))) return Fail();
      m_offset += static_cast<uint64_t>(count);
      return true;
    };
  }

  // True when everything delivered is on disk with the given time, and the file closed.
  bool Finish(int64_t modified) {
    if (m_failed || !m_opened) return false;
    return m_file.SetTimes(modified, modified) && m_file.Close();
  }

 private:
  bool Fail() {
    m_failed = true;
    return false;
  }

  FPath m_root, m_relative;
  OutputFile m_file;
  bool m_opened = false, m_failed = false;
  uint64_t m_offset = 0;
};

int64_t StoredTime(const FPath& stored) {
  int64_t seconds = 0;
  platform::LastWriteTime(stored.Native(), &seconds);
  return seconds;
}

class MediaKindRun {
 public:
  MediaKindRun(HuaweiBackupHandler& handler, const FString& kind, const FPath& kindFolder,
               const FPath& outputFolder)
      : m_handler(handler),
        m_kind(kind),
        m_kindFolder(kindFolder),
        m_outputFolder(outputFolder),
        m_kindOut(ModuleFolderName(kind)) {}

  void Listed(const MediaKindLists& lists, const FString& key) {
    FileWriterThread writer;
    writer.SetWritePiece(kMediaWritePiece);
    const bool background = writer.Start();
    struct Pending {
      uint64_t ticket;  // 0: nothing was delivered, no file begun
      bool decrypted;
      FPath out, stored;
    };
    std::deque<Pending> pending;
    // The buffer being filled; the one a file's end left unused serves the next file.
    std::vector<char> chunk;
    const auto settleOldest = [&]() {
      const Pending& p = pending.front();
      const bool onDisk = p.ticket != 0 && writer.Wait(p.ticket);
      Settle(p.decrypted && onDisk, p.out, p.stored);
      pending.pop_front();
    };
    for (const ListedMediaFile& f : lists.files) {
      if (Stopped()) break;
      const FPath out = Below(m_kindOut, f.relative);
      if (f.relative.empty() || f.relative.HasDotDotComponent()) {
        Report(ResourceItem::Kind::kPassedOver, out, f.list,
               "its listed path leaves its folder");
        continue;
      }
      FPath storedRelative = f.relative;
      storedRelative.Concat(std::string_view(kStoredSuffix));
      // A file named twice is written once, as its first listing says.
      if (!m_listedStored.insert(storedRelative.ToAnsi()).second) continue;
      const FPath stored = Below(m_kindFolder, storedRelative);
      if (!platform::IsRegularFile(stored.Native())) {
        Report(ResourceItem::Kind::kFailed, out, f.list, "listed, but missing from the backup");
        continue;
      }
      const FString iv =
          f.iv.size() == kIvDigits && IsHexString(f.iv) ? HexDecode(f.iv) : FString();
      if (key.size() != kMediaKeyLength || iv.size() != kIvDigits / 2) {
        Report(ResourceItem::Kind::kFailed, out, stored,
               key.empty() ? "no key for listed files" : "its Iv is not 32 hexadecimal digits");
        continue;
      }
      const int64_t modified = StoredTime(stored);
      StoredFileProgress progress(m_handler.m_run, StoredSize(stored));
      if (!background) {
        OutputSink sink(m_outputFolder, out, m_handler.m_manifest, stored);
        const bool decrypted =
            DecryptFileToSink(CipherId::Aes128Ctr, key, iv, stored, sink.Sink());
        Settle(decrypted && sink.Finish(modified), out, stored);
        continue;
      }
      // Decrypting the next file overlaps with writing this one on the writer thread. Each chunk
      // is decrypted in a buffer the writer has written out before and handed back to it whole:
      // no copy, and no fresh memory once the first few buffers exist.
      uint64_t ticket = 0;
      bool decrypted = false;
      CtrFileReader reader;
      if (reader.Open(CipherId::Aes128Ctr, key, iv, stored)) {
        ticket = writer.Begin(m_outputFolder, out, m_handler.m_manifest, stored);
        for (;;) {
          if (chunk.empty()) chunk = writer.TakeBuffer();
          chunk.resize(kChunk);
          const int64_t n = reader.Read(chunk.data(), chunk.size());
          if (n <= 0) {
            decrypted = n == 0;
            break;
          }
          chunk.resize(static_cast<size_t>(n));
          writer.Write(std::move(chunk));
          chunk.clear();  // moved from: valid, but not said to be empty
        }
        writer.End(true, modified, modified);
      }
      pending.push_back({ticket, decrypted, out, stored});
      if (pending.size() > kMaxPending) settleOldest();
    }
    while (!pending.empty()) settleOldest();
  }

  void Unlisted(const MediaKindLists& lists) {
    std::set<std::string> skip(m_listedStored);
    skip.insert(lists.listFiles.begin(), lists.listFiles.end());
    for (const std::string& name : platform::ListRegularFilesBelow(m_kindFolder.Native())) {
      if (Stopped()) return;
      // Files a Mac left beside the media are no media files.
      if (skip.count(name) != 0 || IsAppleDoubleName(fs::path(name).filename().native())) continue;
      // The stored name is joined as it is: sanitising it could name a different file.
      const FPath relative = FPath::FromAnsi(name);
      const FPath input = Below(m_kindFolder, relative);
      const FPath out = Below(m_kindOut, relative);
      const int64_t modified = StoredTime(input);
      StoredFileProgress progress(m_handler.m_run, StoredSize(input));
      OutputSink sink(m_outputFolder, out, m_handler.m_manifest, input);
      // No output path: whatever the plaintext holds goes to the sink.
      const DecryptResult result =
          DecryptModuleFile(m_handler, input, FPath(), m_kind, false, sink.Sink());
      if (result == DecryptResult::kDecrypted && sink.Finish(modified)) {
        ++m_run.written;
      } else if (result == DecryptResult::kNotEncrypted &&
                 CopyStoredFile(input, m_outputFolder, out, m_handler.m_manifest)) {
        ++m_run.written;
      } else if (result == DecryptResult::kFailed) {
        Report(ResourceItem::Kind::kFailed, out, input,
               "no key of its media kind decrypts it to plausible data");
      } else {
        Report(ResourceItem::Kind::kFailed, out, input, "could not be read or written");
      }
    }
  }

  ResourceRun Take() { return std::move(m_run); }

 private:
  // A stop request ends the kind after the file just written.
  bool Stopped() const { return m_handler.m_run != nullptr && m_handler.m_run->StopRequested(); }
  static uint64_t StoredSize(const FPath& stored) {
    const int64_t size = platform::FileSize(stored.Native());
    return size > 0 ? static_cast<uint64_t>(size) : 0;
  }

  void Settle(bool written, const FPath& out, const FPath& stored) {
    if (written) {
      ++m_run.written;
    } else {
      Report(ResourceItem::Kind::kFailed, out, stored, "could not be read or written");
    }
  }

  void Report(ResourceItem::Kind kind, const FPath& path, const FPath& source,
              const char* reason) {
    DiagPrintf("media file(%s) not written: %s. \n", source.ToAnsi().c_str(), reason);
    m_run.notWritten.push_back({kind, path, source, reason});
  }

  HuaweiBackupHandler& m_handler;
  const FString& m_kind;
  const FPath& m_kindFolder;
  const FPath& m_outputFolder;
  const FPath m_kindOut;
  std::set<std::string> m_listedStored;  // relative to the kind's folder, system bytes
  ResourceRun m_run;
};

}  // namespace

ResourceRun ExtractMediaKind(HuaweiBackupHandler& handler,
                             const std::vector<MediaKindFolder>& kinds, size_t index,
                             const FPath& outputFolder, std::string_view backupSecret) {
  const MediaKindLists lists = ReadMediaKindLists(handler.m_backupDir, kinds, index);
  const FString key = backupSecret.empty() ? FString() : MediaFileKey(backupSecret);
  OutputFolderScope scope;
  MediaKindRun run(handler, kinds[index].kind, kinds[index].folder, outputFolder);
  run.Listed(lists, key);
  run.Unlisted(lists);
  return run.Take();
}
