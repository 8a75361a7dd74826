// The FIPS 186 generator: the published example, its seeding and stepping rules, its parameters.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gmp.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "TestSupport.h"

namespace {

struct Generator : Objects {
    explicit Generator(const RandomParams* p = nullptr)
    {
        EXPECT_EQ(SetAlgorithmInfo(obj, RandomInfo, p), ST_OK);
        EXPECT_EQ(RandomInit(obj, LibraryMethods(), nullptr), ST_OK);
    }
    void Seed(const Bytes& seed) { EXPECT_EQ(RandomUpdate(obj, seed.data(), seed.size(), nullptr), ST_OK); }
    Bytes Draw(size_t n)
    {
        Bytes out(n);
        EXPECT_EQ(RandomGenerate(obj, out.data(), n, nullptr), ST_OK);
        return out;
    }
};

// References built on OpenSSL's SHA-1: G(t, c) is one compression of c padded with zeros from
// SHA-1's initial values, which are t.
Bytes G(const Bytes& c)
{
    SHA_CTX ctx;
    SHA1_Init(&ctx);
    uint8_t block[64] = {0};
    memcpy(block, c.data(), c.size());
    SHA1_Transform(&ctx, block);
    const uint32_t h[5] = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
    Bytes out;
    for (uint32_t w : h)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(w >> shift));
    return out;
}

Bytes Sha1(const Bytes& message)
{
    Bytes d(20);
    unsigned len = 0;
    EVP_Digest(message.data(), message.size(), d.data(), &len, EVP_sha1(), nullptr);
    return d;
}

// (1 + a + b) mod 2^160, both big-endian.
Bytes AddOnePlus(const Bytes& a, const Bytes& b)
{
    Bytes r(20);
    unsigned carry = 1;
    for (int i = 19; i >= 0; i--) {
        unsigned sum = a[i] + b[i] + carry;
        r[i] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
    return r;
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// FIPS 186-2 change notice 1, appendix 3.3: XKEY bd029bbe..., XSEED 0; x = w0 || w1.
TEST(CipherRandom, Fips186Example)
{
    const Bytes xkey = Hex("bd029bbe7f51960bcf9edb2b61f06f0feb5a38b6");
    const RandomParams p{nullptr, 0, xkey.data(), 20};
    const char* expected = "2070b3223dba372fde1c0ffc7b2e3b498b260614" "3c6c18bacb0f6c55babb13788e20d737a3275116";
    Generator once(&p);
    EXPECT_EQ(ToHex(once.Draw(40)), expected);
    Generator twice(&p);
    const std::string w0 = ToHex(twice.Draw(20));
    EXPECT_EQ(w0 + ToHex(twice.Draw(20)), expected);
}

TEST(CipherRandom, UnseededFirstOutputIsGOfZero)
{
    Generator g;
    EXPECT_EQ(g.Draw(20), G(Bytes(20, 0)));
}

TEST(CipherRandom, DrawsContinueOneAnother)
{
    Generator a, b, c;
    for (Generator* g : {&a, &b, &c})
        g->Seed(Text("123456"));
    const Bytes whole = a.Draw(80);
    const Bytes first = b.Draw(40);
    EXPECT_EQ(Concat(first, b.Draw(40)), whole);
    // 25 bytes take two whole steps: the next draw starts with the third step.
    EXPECT_EQ(c.Draw(25), Bytes(whole.begin(), whole.begin() + 25));
    EXPECT_EQ(c.Draw(20), Bytes(whole.begin() + 40, whole.begin() + 60));
}

TEST(CipherRandom, SeedsAreHashedIntoXkey)
{
    const Bytes s1 = Text("first seed"), s2 = Text("second");
    // Two updates before a draw hash the concatenation.
    Generator both;
    both.Seed(s1);
    both.Seed(s2);
    EXPECT_EQ(both.Draw(20), G(Sha1(Concat(s1, s2))));

    // An update after a draw hashes XKEY, then the seed.
    Generator after;
    after.Seed(s1);
    const Bytes xkey1 = Sha1(s1), x1 = after.Draw(20);
    EXPECT_EQ(x1, G(xkey1));
    after.Seed(s2);
    EXPECT_EQ(after.Draw(20), G(Sha1(Concat(AddOnePlus(xkey1, x1), s2))));

    // A draw of nothing commits the seed all the same.
    Generator empty;
    empty.Seed(s1);
    EXPECT_EQ(empty.Draw(0), Bytes());
    empty.Seed(s2);
    EXPECT_EQ(empty.Draw(20), G(Sha1(Concat(xkey1, s2))));
}

TEST(CipherRandom, ExtraXkeyLengthIsChecked)
{
    const Bytes extra(80, 0x11);
    for (auto [len, status] : {std::pair<uint32_t, Status>{19, ST_OUT_OF_RANGE}, {65, ST_OUT_OF_RANGE},
                               {0, ST_OK}, {20, ST_OK}, {64, ST_OK}}) {
        Objects o;
        const RandomParams p{nullptr, 0, extra.data(), len};
        EXPECT_EQ(SetAlgorithmInfo(o.obj, RandomInfo, &p), status) << len;
    }
}

TEST(CipherRandom, GFunctionTakesA64ByteInputAsTheBlock)
{
    std::mt19937 rng(12);
    const Bytes c = RandomBytes(rng, 64);
    Sha1Context ctx;
    Bytes out(20);
    GFunction(&ctx, Hex("67452301efcdab8998badcfe10325476c3d2e1f0").data(), c.data(), 64, out.data());
    EXPECT_EQ(out, G(c));
}

std::string Mod(const Bytes& a, const Bytes& q)
{
    mpz_t A, Q, R;
    mpz_inits(A, Q, R, nullptr);
    mpz_import(A, a.size(), 1, 1, 1, 0, a.data());
    mpz_import(Q, q.size(), 1, 1, 1, 0, q.data());
    mpz_sub_ui(Q, Q, 1);
    mpz_mod(R, A, Q);
    mpz_add_ui(R, R, 1);
    Bytes r(a.size());
    size_t count = 0;
    Bytes tmp(a.size() + 8);
    mpz_export(tmp.data(), &count, 1, 1, 1, 0, R);
    std::copy(tmp.begin(), tmp.begin() + count, r.end() - count);
    mpz_clears(A, Q, R, nullptr);
    return ToHex(r);
}

TEST(CipherRandom, ModulusReducesTheWholeOutput)
{
    std::mt19937 rng(13);
    const Bytes xkey = RandomBytes(rng, 20);
    for (size_t q_len : {1, 4, 13, 20, 33}) {
        Bytes q = RandomBytes(rng, q_len);
        q[0] |= 0x80;
        const RandomParams plain{nullptr, 0, xkey.data(), 20}, reduced{q.data(), static_cast<uint32_t>(q_len), xkey.data(), 20};
        Generator a(&plain), b(&reduced);
        for (size_t n : {20, 37}) {
            const Bytes raw = a.Draw(n);
            EXPECT_EQ(ToHex(b.Draw(n)), Mod(raw, q)) << q_len << " byte modulus, " << n << " bytes";
        }
    }
}

TEST(CipherRandom, ModulusOfZeroFailsTheDraw)
{
    const Bytes zero(1, 0);
    const RandomParams p{zero.data(), 1, nullptr, 0};
    Generator g(&p);
    Bytes out(20);
    EXPECT_EQ(RandomGenerate(g.obj, out.data(), 20, nullptr), ST_METHOD_FAILED);
}

}  // namespace
