// VDSHA256 against OpenSSL's SHA-256 called directly in this process, on the
// same 64 MiB buffer held in memory. The two sides alternate, round after
// round, each going first in every other round, so that a change of machine
// load falls on both; the median time of each side gives the ratio. Nothing
// is written to disk.
//
// Goal: VDSHA256's speed is at least 0.95 of OpenSSL's.

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "framework/runtime/utilities/sha256.h"

namespace {

constexpr std::size_t kBufferSize = 64u * 1024 * 1024;
constexpr int kRounds = 15;
constexpr double kGoal = 0.95;

vorne::Data makeBuffer() {
  vorne::Data bytes(kBufferSize);
  std::mt19937_64 random(42);
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return bytes;
}

// The reference: one digest context, the algorithm fetched once.
class OpenSSLSHA256 {
 public:
  OpenSSLSHA256() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), context_(EVP_MD_CTX_new()) {}
  ~OpenSSLSHA256() {
    EVP_MD_CTX_free(context_);
    EVP_MD_free(md_);
  }
  vorne::Data hash(const vorne::Data& data) {
    vorne::Data digest(32);
    unsigned int length = 0;
    if (!md_ || !context_ || EVP_DigestInit_ex(context_, md_, nullptr) != 1 ||
        EVP_DigestUpdate(context_, data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context_, digest.data(), &length) != 1) {
      digest.clear();
    }
    return digest;
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* context_;
};

template <typename Hash>
double secondsOf(Hash&& hash) {
  const auto start = std::chrono::steady_clock::now();
  auto digest = hash();
  benchmark::DoNotOptimize(digest);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const vorne::Data buffer = makeBuffer();
  OpenSSLSHA256 reference;
  if (reference.hash(buffer) != valdrin::VDSHA256::hash(buffer)) {
    std::fprintf(stderr, "sha256_bench: the two digests differ\n");
    return 1;
  }
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int round = 0; round < kRounds; ++round) {
    auto runOurs = [&] { ours.push_back(secondsOf([&] { return valdrin::VDSHA256::hash(buffer); })); };
    auto runTheirs = [&] { theirs.push_back(secondsOf([&] { return reference.hash(buffer); })); };
    if (round % 2 == 0) {
      runOurs();
      runTheirs();
    } else {
      runTheirs();
      runOurs();
    }
  }
  const double mib = static_cast<double>(kBufferSize) / (1024.0 * 1024.0);
  const double oursMedian = median(ours);
  const double theirsMedian = median(theirs);
  std::printf("VDSHA256:        %8.1f MiB/s (median of %d)\n", mib / oursMedian, kRounds);
  std::printf("OpenSSL SHA-256: %8.1f MiB/s (median of %d)\n", mib / theirsMedian, kRounds);
  const double ratio = theirsMedian / oursMedian;
  std::printf("VDSHA256 speed / OpenSSL speed: %.3f (goal >= %.2f): %s\n", ratio, kGoal,
              ratio >= kGoal ? "met" : "not met");
  return 0;
}
