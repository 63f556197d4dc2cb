// Throughput of the system's CAST-128 (ECB, in place, on 1 KB; with the round code the processor
// gets, and with the portable C++ rounds) and MD5 (a whole digest of 1 KB and
// of 64 KB), beside OpenSSL's EVP implementations of the same, followed by the ratio ours / OpenSSL
// for each.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/crypto/zqcast128.h"
#include "base/crypto/zqdigest.h"

#include "ratio_reporter.h"

namespace {

constexpr size_t kBufferSize = 1024;

std::vector<uint8_t> TestBuffer(size_t size = kBufferSize) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
  return v;
}

const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x12, 0x34, 0x56, 0x78,
                          0x23, 0x45, 0x67, 0x89, 0x34, 0x56, 0x78, 0x9A};

void BM_Cast128_Ours(benchmark::State& state) {
  uint32_t k[kCast128ScheduleWords];
  GetSubKeysFromMasterKey(CCast128Key(kKey), k);
  std::vector<uint8_t> buffer = TestBuffer();
  for (auto _ : state) {
    CAST128EncryptInPlace(buffer.data(), buffer.size(), k);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

// The same with the C++ rounds, where the processor would get faster ones (the round code is put
// back after).
void BM_Cast128_OursPortable(benchmark::State& state) {
  const tCast128Rounds was = Cast128RoundsInUse();
  (void)SetCast128Rounds(tCast128Rounds::kPortable);
  BM_Cast128_Ours(state);
  (void)SetCast128Rounds(was);
}

// Decryption of a received packet's payload: the argument is its size.
void BM_Cast128Decrypt_Ours(benchmark::State& state) {
  uint32_t k[kCast128ScheduleWords];
  GetSubKeysFromMasterKey(CCast128Key(kKey), k);
  std::vector<uint8_t> buffer = TestBuffer(size_t(state.range(0)));
  for (auto _ : state) {
    CAST128DecryptInPlace(buffer.data(), buffer.size(), k);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Cast128_OpenSSL(benchmark::State& state) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "CAST5-ECB", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (cipher == nullptr || ctx == nullptr || EVP_EncryptInit_ex2(ctx, cipher, kKey, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    state.SkipWithError("CAST5-ECB not available");
  }
  std::vector<uint8_t> buffer = TestBuffer();
  int n = 0;
  for (auto _ : state) {
    EVP_EncryptUpdate(ctx, buffer.data(), &n, buffer.data(), static_cast<int>(buffer.size()));
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}

// The argument is the message size.
void BM_MD5_Ours(benchmark::State& state) {
  const std::vector<uint8_t> buffer = TestBuffer(size_t(state.range(0)));
  MD5 md5;
  for (auto _ : state) {
    md5.Update(buffer.data(), buffer.size());
    benchmark::DoNotOptimize(md5.Final());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_MD5_OpenSSL(benchmark::State& state) {
  EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (md == nullptr || ctx == nullptr) state.SkipWithError("MD5 not available");
  const std::vector<uint8_t> buffer = TestBuffer(size_t(state.range(0)));
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, buffer.data(), buffer.size());
    EVP_DigestFinal_ex(ctx, out, &n);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

BENCHMARK(BM_Cast128_Ours);
BENCHMARK(BM_Cast128_OursPortable);
BENCHMARK(BM_Cast128_OpenSSL);
BENCHMARK(BM_Cast128Decrypt_Ours)->Arg(16)->Arg(24)->Arg(40)->Arg(376)->Arg(1024);
BENCHMARK(BM_MD5_Ours)->Arg(1024)->Arg(65536);
BENCHMARK(BM_MD5_OpenSSL)->Arg(1024)->Arg(65536);

// Same bytes per iteration, so the throughput ratio is the inverse ratio of the times.
void PrintRatio(const RatioReporter& reporter, const char* label, const std::string& ours,
                const std::string& openssl) {
  const double a = reporter.Seconds(ours), b = reporter.Seconds(openssl);
  if (a <= 0 || b <= 0) return;
  std::printf("%s throughput, ours / OpenSSL EVP: %.2f\n", label, b / a);
}

}  // namespace

int main(int argc, char** argv) {
  // CAST5 lives in OpenSSL's legacy provider; loading it stops the default one from loading by
  // itself, so both are loaded.
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* defaults = OSSL_PROVIDER_load(nullptr, "default");

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio(reporter, "CAST-128 (1 KB)", "BM_Cast128_Ours", "BM_Cast128_OpenSSL");
  PrintRatio(reporter, "CAST-128 (1 KB), C++ rounds", "BM_Cast128_OursPortable",
             "BM_Cast128_OpenSSL");
  PrintRatio(reporter, "MD5 (1 KB)", "BM_MD5_Ours/1024", "BM_MD5_OpenSSL/1024");
  PrintRatio(reporter, "MD5 (64 KB)", "BM_MD5_Ours/65536", "BM_MD5_OpenSSL/65536");
  benchmark::Shutdown();

  if (defaults != nullptr) OSSL_PROVIDER_unload(defaults);
  if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
  return 0;
}
