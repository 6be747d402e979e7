// DigestQueue against OpenSSL's one-shot SHA-256: several digests fed at once from several
// threads, in pieces of every size, copied, lent or digested by the caller where no piece was
// free, and with runs of zeros, through fewer pieces than there are digests, come out as the
// digests of the bytes fed in order; threads feeding at once are spread over the digest threads.
#include "base/digest_queue.h"
#include "forge/forge_crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string OneShot(const std::string& bytes) { return forge::Sha256Hex(bytes); }

std::string Final(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  return forge::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

TEST(DigestQueue, DigestsFedAtOnceComeOutAsTheBytesInOrder) {
  const struct {
    const char* name;
    unsigned threads;
    size_t pieces, pieceBytes;
    int digests;
  } cases[] = {
      {"one thread, one piece", 1, 1, 1000, 4},
      {"more digests than pieces", 2, 3, 4096, 8},
      {"pieces larger than any write", 3, 4, 1 << 20, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DigestQueue queue(c.threads, c.pieces, c.pieceBytes);
    std::vector<std::string> fed(c.digests), got(c.digests);
    std::vector<std::thread> writers;
    for (int d = 0; d < c.digests; ++d) {
      writers.emplace_back([&, d] {
        std::mt19937 random(d + 1);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr), 1);
        std::unique_ptr<DigestQueue::Job> job = queue.Open(ctx);
        ASSERT_TRUE(job);
        std::string piece;
        // Lent bytes stay until their loan is waited for, then are written over: a digest
        // that read them later would differ.
        std::deque<std::pair<std::string, DigestQueue::Loan>> lent;
        for (int i = 0; i < 60; ++i) {
          const size_t size = random() % 9000;
          const int how = random() % 4;
          if (how == 0) {
            queue.Feed(*job, nullptr, size);
            fed[d].append(size, '\0');
            continue;
          }
          piece.resize(size);
          for (char& b : piece) b = static_cast<char>(random());
          fed[d] += piece;
          if (how == 1) {
            queue.Feed(*job, piece.data(), piece.size());
            // The caller's buffer is its own again once Feed returns.
            std::fill(piece.begin(), piece.end(), 'x');
            continue;
          }
          if (how == 3) {
            // What found no free piece is digested here, after what the queue holds.
            const uint64_t fed = queue.TryFeed(*job, piece.data(), piece.size());
            if (fed < piece.size()) {
              for (auto& [bytes, loan] : lent) loan.Wait();
              lent.clear();
              EXPECT_TRUE(queue.Close(*job));
              job.reset();
              ASSERT_EQ(EVP_DigestUpdate(ctx, piece.data() + fed, piece.size() - fed), 1);
              job = queue.Open(ctx);
              ASSERT_TRUE(job);
            }
            std::fill(piece.begin(), piece.end(), 'z');
            continue;
          }
          lent.emplace_back(piece, DigestQueue::Loan());
          lent.back().second = queue.Lend(*job, lent.back().first.data(), size);
          if (lent.size() > 3) {
            lent.front().second.Wait();
            std::fill(lent.front().first.begin(), lent.front().first.end(), 'y');
            lent.pop_front();
          }
        }
        EXPECT_TRUE(queue.Close(*job));
        got[d] = Final(ctx);
        job.reset();
        EVP_MD_CTX_free(ctx);
      });
    }
    for (std::thread& w : writers) w.join();
    for (int d = 0; d < c.digests; ++d) EXPECT_EQ(got[d], OneShot(fed[d])) << "digest " << d;
  }
}

// Several threads each feeding a large file at once: each gets a digest thread of its own, and
// keeps it for its next file, so that none waits on a thread shared with another while a digest
// thread stands idle.
TEST(DigestQueue, ThreadsFeedingAtOnceEachHaveADigestThreadOfTheirOwn) {
  for (const unsigned threads : {2u, 5u}) {
    SCOPED_TRACE(threads);
    DigestQueue queue(threads, 1, 1);
    const std::string bytes(1 << 20, 'd');
    std::mutex mutex;
    std::vector<std::set<std::thread::id>> ranOn(threads);  // by opener
    std::vector<std::thread> openers;
    for (unsigned o = 0; o < threads; ++o) {
      openers.emplace_back([&, o] {
        for (int file = 0; file < 3; ++file) {
          EVP_MD_CTX* ctx = EVP_MD_CTX_new();
          ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr), 1);
          std::unique_ptr<DigestQueue::Job> job = queue.Open(ctx);
          ASSERT_TRUE(job);
          DigestQueue::Loan loan = queue.Lend(*job, bytes.data(), bytes.size());
          queue.Then(*job, [&, o] {
            std::lock_guard<std::mutex> lock(mutex);
            ranOn[o].insert(std::this_thread::get_id());
          });
          loan.Wait();
          EXPECT_TRUE(queue.Close(*job));
          EXPECT_EQ(Final(ctx), OneShot(bytes));
          job.reset();
          EVP_MD_CTX_free(ctx);
        }
      });
    }
    for (std::thread& t : openers) t.join();
    std::set<std::thread::id> used;
    for (unsigned o = 0; o < threads; ++o) {
      ASSERT_EQ(ranOn[o].size(), 1u) << "opener " << o;
      used.insert(*ranOn[o].begin());
    }
    EXPECT_EQ(used.size(), threads);
  }
}

// A job dropped without Close still waits for its pieces, so that its context may be freed.
TEST(DigestQueue, AJobEndedWithoutCloseIsDoneWithItsContext) {
  DigestQueue queue(1, 2, 1 << 16);
  const std::string bytes(5 << 20, 'q');
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr), 1);
  std::unique_ptr<DigestQueue::Job> job = queue.Open(ctx);
  ASSERT_TRUE(job);
  queue.Feed(*job, bytes.data(), bytes.size());
  job.reset();
  EXPECT_EQ(Final(ctx), OneShot(bytes));
  EVP_MD_CTX_free(ctx);
}

}  // namespace
