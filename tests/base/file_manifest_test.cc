// FileManifest's digests, held against OpenSSL's one-shot SHA-256 of the bytes the file holds:
// writes in order, holes, a trailing hole, a file continued by a later open; and where the bytes
// cannot be known from what was fed, no digest at all rather than a wrong one. Each case runs with
// the digest taken on the writing thread, on the digest threads, and moved there part way.
#include "base/file_manifest.h"
#include "forge/forge_crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

const FPath kOut(u"/out");
const FPath kFile(u"/out/m/a.bin");

// What the manifest recorded for kFile: its size and digest; "absent" when it has no record.
std::string Recorded(const FileManifest& manifest) {
  for (const FileManifest::Written& w : manifest.Files()) {
    if (w.path.Text() == u"m/a.bin") return std::to_string(w.size) + " " + w.sha256;
  }
  return "absent";
}

TEST(FileManifest, DigestsTheBytesTheFileHolds) {
  struct Case {
    const char* name;
    // Feeds one or more opens; answers the bytes the file holds, or "" when no digest may be
    // given.
    std::function<std::string(FileManifest&)> run;
    bool digestKnown;
  };
  const std::string a(100000, 'a');
  const std::string b = "tail";
  const Case cases[] = {
      {"writes in order",
       [&](FileManifest& m) {
         auto w = m.Begin(kFile, false, 0, {"m", FPath(), ""});
         w->Write(0, a.data(), a.size());
         w->Write(a.size(), b.data(), b.size());
         m.Finish(std::move(w));
         return a + b;
       },
       true},
      {"a hole between two writes reads as zeros",
       [&](FileManifest& m) {
         auto w = m.Begin(kFile, false, 0, {"m", FPath(), ""});
         w->Write(0, b.data(), b.size());
         w->Write(300000, b.data(), b.size());
         m.Finish(std::move(w));
         return b + std::string(300000 - b.size(), '\0') + b;
       },
       true},
      {"lent, with a hole between",
       [&](FileManifest& m) {
         auto w = m.Begin(kFile, false, 0, {"m", FPath(), ""});
         const std::string large(8 << 20, 'L');
         std::string first = large;
         DigestQueue::Loan loan = w->Lend(0, first.data(), first.size());
         DigestQueue::Loan tail = w->Lend(large.size() + 10, b.data(), b.size());
         // Once waited for, the lent bytes are the lender's again.
         loan.Wait();
         std::fill(first.begin(), first.end(), 'x');
         tail.Wait();
         m.Finish(std::move(w));
         return large + std::string(10, '\0') + b;
       },
       true},
      {"a trailing hole",
       [&](FileManifest& m) {
         auto w = m.Begin(kFile, false, 0, {"m", FPath(), ""});
         w->Write(0, b.data(), b.size());
         w->ExtendTo(1 << 20);
         m.Finish(std::move(w));
         return b + std::string((1 << 20) - b.size(), '\0');
       },
       true},
      {"continued by a later open",
       [&](FileManifest& m) {
         auto first = m.Begin(kFile, false, 0, {"m", FPath(), ""});
         first->Write(0, a.data(), a.size());
         m.Finish(std::move(first));
         auto second = m.Begin(kFile, true, a.size(), {"m", FPath(), ""});
         second->Write(a.size(), b.data(), b.size());
         m.Finish(std::move(second));
         return a + b;
       },
       true},
      {"continued from the recorded length, confirmed by the writer",
       [&](FileManifest& m) {
         auto first = m.Begin(kFile, false, 0, {"m", FPath(), ""});
         first->Write(0, a.data(), a.size());
         m.Finish(std::move(first));
         auto second = m.Begin(kFile, true, FileManifest::kRecordedBase, {"m", FPath(), ""});
         second->Write(second->Base(), b.data(), b.size());
         second->Confirm(a.size(), a.size() + b.size());
         m.Finish(std::move(second));
         return a + b;
       },
       true},
      {"a replaced file digests anew",
       [&](FileManifest& m) {
         auto first = m.Begin(kFile, false, 0, {"m", FPath(), ""});
         first->Write(0, a.data(), a.size());
         m.Finish(std::move(first));
         auto second = m.Begin(kFile, false, 0, {"m", FPath(), ""});
         second->Write(0, b.data(), b.size());
         m.Finish(std::move(second));
         return b;
       },
       true},
      {"bytes written back over digested ones",
       [&](FileManifest& m) {
         auto w = m.Begin(kFile, false, 0, {"m", FPath(), ""});
         w->Write(0, a.data(), a.size());
         w->Write(10, b.data(), b.size());
         m.Finish(std::move(w));
         return std::string();
       },
       false},
      {"continued after the first was forgotten",
       [&](FileManifest& m) {
         auto first = m.Begin(kFile, false, 0, {"m", FPath(), ""});
         first->Write(0, a.data(), a.size());
         m.Finish(std::move(first));
         m.Forget(kFile);
         auto second = m.Begin(kFile, true, a.size(), {"m", FPath(), ""});
         second->Write(a.size(), b.data(), b.size());
         m.Finish(std::move(second));
         return std::string();
       },
       false},
      {"the writer found another start than the one fed",
       [&](FileManifest& m) {
         auto first = m.Begin(kFile, false, 0, {"m", FPath(), ""});
         first->Write(0, a.data(), a.size());
         m.Finish(std::move(first));
         auto second = m.Begin(kFile, true, FileManifest::kRecordedBase, {"m", FPath(), ""});
         second->Write(second->Base(), b.data(), b.size());
         second->Confirm(5, 5 + b.size());
         m.Finish(std::move(second));
         return std::string();
       },
       false},
      {"a write that failed",
       [&](FileManifest& m) {
         auto w = m.Begin(kFile, false, 0, {"m", FPath(), ""});
         w->Write(0, a.data(), a.size());
         w->Lose();
         m.Finish(std::move(w));
         return std::string();
       },
       false},
  };
  const struct {
    const char* name;
    uint64_t digestApartFrom;
  } modes[] = {
      {"digested where written", FileManifest::kDigestApartFrom},
      {"digested on the digest threads", 0},
      {"moved to the digest threads part way", 100000},
  };
  for (const auto& mode : modes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + ": " + c.name);
      FileManifest manifest(kOut, FPath(u"/backup"), mode.digestApartFrom);
      const std::string holds = c.run(manifest);
      const std::string recorded = Recorded(manifest);
      if (c.digestKnown) {
        EXPECT_EQ(recorded, std::to_string(holds.size()) + " " + forge::Sha256Hex(holds));
      } else {
        // Listed, with no digest.
        ASSERT_NE(recorded, "absent");
        EXPECT_EQ(recorded.substr(recorded.find(' ')), " ");
      }
    }
  }
}

// A file forgotten (removed after a stop) is no longer listed; written again, it is.
TEST(FileManifest, AForgottenFileIsNotListedUntilWrittenAgain) {
  FileManifest manifest(kOut, FPath(u"/backup"));
  auto w = manifest.Begin(kFile, false, 0, {"m", FPath(u"/backup/m.tar"), "a.bin"});
  manifest.Finish(std::move(w));
  manifest.Forget(kFile);
  EXPECT_EQ(Recorded(manifest), "absent");
  w = manifest.Begin(kFile, false, 0, {"m", FPath(u"/backup/m.tar"), "a.bin"});
  w->SetTimes(1600000100, 1600000000);
  manifest.Finish(std::move(w));
  const std::vector<FileManifest::Written> files = manifest.Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].storedFile.Text(), u"m.tar");
  EXPECT_EQ(files[0].entry, "a.bin");
  EXPECT_TRUE(files[0].timesSet);
  EXPECT_EQ(files[0].modified, 1600000000);
  EXPECT_EQ(files[0].accessed, 1600000100);
  EXPECT_EQ(files[0].sha256, forge::Sha256Hex(""));
}

}  // namespace
