// Figures for the cipher library: TRVf2/TRVf3 calls per second and throughput, RC5-CBC beside
// LibTomCrypt's portable RC5 in the same run, SHA-1 beside OpenSSL, MakeRandom bytes per second,
// and the heap in use before and after 100,000 calls of the exports.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <tomcrypt.h>

#include <cstdio>
#include <vector>

#include "sha1.h"
#include "tarvos_c.h"

namespace {

const unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::vector<unsigned char> Message(size_t n)
{
    std::vector<unsigned char> m(n);
    for (size_t i = 0; i < n; i++)
        m[i] = static_cast<unsigned char>(i * 31 + 7);
    return m;
}

void Encrypt(benchmark::State& state)
{
    TRVf1(kKey, 0, 16);
    const auto plain = Message(state.range(0));
    std::vector<unsigned char> out(plain.size() + 8);
    for (auto _ : state)
        benchmark::DoNotOptimize(TRVf2(plain.data(), static_cast<int>(plain.size()), out.data(), 0));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}
BENCHMARK(Encrypt)->Arg(0)->Arg(16)->Arg(64)->Arg(64 << 10)->Arg(1 << 20);

void Decrypt(benchmark::State& state)
{
    TRVf1(kKey, 0, 16);
    const auto plain = Message(state.range(0));
    std::vector<unsigned char> cipher(plain.size() + 8), out(plain.size() + 8);
    const int n = TRVf2(plain.data(), static_cast<int>(plain.size()), cipher.data(), 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(TRVf3(cipher.data(), n, out.data(), 0));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}
BENCHMARK(Decrypt)->Arg(0)->Arg(16)->Arg(64)->Arg(64 << 10)->Arg(1 << 20);

// The same work as one TRVf2/TRVf3 call: key schedule, then RC5-32/16 CBC over the padded message.
void TomCryptRc5Cbc(benchmark::State& state, bool encrypt)
{
    const int cipher = register_cipher(&rc5_desc) == -1 ? -1 : find_cipher("rc5");
    auto data = Message(state.range(0) + 8);
    std::vector<unsigned char> out(data.size());
    const unsigned char iv[8] = {0};
    for (auto _ : state) {
        symmetric_CBC cbc;
        cbc_start(cipher, iv, kKey, 16, 16, &cbc);
        if (encrypt)
            cbc_encrypt(data.data(), out.data(), data.size(), &cbc);
        else
            cbc_decrypt(data.data(), out.data(), data.size(), &cbc);
        cbc_done(&cbc);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
void TomCryptRc5CbcEncrypt(benchmark::State& state) { TomCryptRc5Cbc(state, true); }
void TomCryptRc5CbcDecrypt(benchmark::State& state) { TomCryptRc5Cbc(state, false); }
BENCHMARK(TomCryptRc5CbcEncrypt)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(TomCryptRc5CbcDecrypt)->Arg(64 << 10)->Arg(1 << 20);

void Sha1(benchmark::State& state, Sha1Compress fn)
{
    const auto data = Message(1 << 20);
    uint8_t digest[20];
    for (auto _ : state) {
        Sha1Context ctx;
        Sha1Init(&ctx);
        if (fn)
            ctx.compress = fn;
        Sha1Update(&ctx, data.data(), data.size());
        Sha1Final(&ctx, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
void Sha1Library(benchmark::State& state) { Sha1(state, nullptr); }
void Sha1Portable(benchmark::State& state) { Sha1(state, Sha1CompressPortable); }
BENCHMARK(Sha1Library);
BENCHMARK(Sha1Portable);

void Sha1OpenSsl(benchmark::State& state)
{
    const auto data = Message(1 << 20);
    unsigned char digest[20];
    unsigned len = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha1(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(Sha1OpenSsl);

void RandomBytes(benchmark::State& state)
{
    std::vector<unsigned char> buf(state.range(0) + 1);
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(MakeRandom(n, n, buf.data()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(RandomBytes)->Arg(64)->Arg(4096);

// Heap in use before and after 100,000 calls of each export: a leak shows as growth.
void HeapCheck()
{
    const auto plain = Message(100);
    std::vector<unsigned char> cipher(108), back(108), random(65);
    auto rounds = [&](int count) {
        for (int i = 0; i < count; i++) {
            TRVf1(kKey, 1, 16);
            TRVf2(plain.data(), 100, cipher.data(), 1);
            TRVf3(cipher.data(), 104, back.data(), 1);
            TRVf3(cipher.data(), 100, back.data(), 1);  // refused
            MakeRandom(0, 64, random.data());
        }
    };
    rounds(1000);  // the C library's own first-use allocations
    std::printf("heap check: ");
    const size_t before = mallinfo2().uordblks;
    rounds(100000);
    const size_t after = mallinfo2().uordblks;
    std::printf("%zu bytes in use before, %zu after 100000 rounds of TRVf1, TRVf2, 2x TRVf3, MakeRandom\n",
                before, after);
}

}  // namespace

int main(int argc, char** argv)
{
    HeapCheck();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
