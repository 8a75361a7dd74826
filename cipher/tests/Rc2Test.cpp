// RC2: RFC 2268's vectors, key and effective-bit limits, and OpenSSL's RC2.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/rc2.h>

#include "TestSupport.h"
#include "rc2.h"

namespace {

// RFC 2268 section 5 (key, effective bits, plaintext, ciphertext).
TEST(CipherRc2, Rfc2268Vectors)
{
    struct Case {
        const char* key;
        uint32_t bits;
        const char *plain, *cipher;
    } cases[] = {
        {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
        {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
        {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
        {"88", 64, "0000000000000000", "61a8a244adacccf0"},
        {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
        {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
        {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
        {"88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129, "0000000000000000",
         "5b78d3a43dfff1f1"},
    };
    for (const auto& c : cases) {
        const Bytes key = Hex(c.key), plain = Hex(c.plain);
        uint32_t k[RC2_SCHEDULE_WORDS];
        KeyItem item{key.data(), static_cast<uint32_t>(key.size())};
        ASSERT_EQ(Rc2KeyExpand(k, &item, c.bits), MC_OK);
        Bytes out(8), back(8);
        Rc2EncryptBlock(k, out.data(), plain.data());
        EXPECT_EQ(ToHex(out), c.cipher) << c.key << "/" << c.bits;
        Rc2DecryptBlock(k, back.data(), out.data());
        EXPECT_EQ(back, plain);
    }
}

TEST(CipherRc2, KeyAndEffectiveBitLimits)
{
    struct Case {
        size_t key_len;
        uint32_t bits;
        int code;
    } cases[] = {
        {128, 1024, MC_OK}, {1, 1, MC_OK}, {0, 64, MC_OUT_OF_RANGE}, {129, 64, MC_OUT_OF_RANGE},
        {8, 0, MC_OUT_OF_RANGE}, {8, 1025, MC_OUT_OF_RANGE},
    };
    for (const auto& c : cases) {
        const Bytes key(c.key_len, 0x5a);
        uint32_t k[RC2_SCHEDULE_WORDS];
        KeyItem item{key.data(), static_cast<uint32_t>(key.size())};
        EXPECT_EQ(Rc2KeyExpand(k, &item, c.bits), c.code) << c.key_len << " bytes, " << c.bits << " bits";
    }
}

TEST(CipherRc2, ObjectLayerRefusesOutOfRangeParameters)
{
    const Bytes iv(8, 0);
    struct Case {
        size_t key_len;
        uint32_t bits;
        Status status;
    } cases[] = {
        {16, 1025, ST_OUT_OF_RANGE},  // refused when the parameters are given
        {16, 0, ST_NOT_FOUND},        // refused at init
        {129, 64, ST_NOT_FOUND},
        {0, 64, ST_NOT_FOUND},
        {128, 1024, ST_OK},
    };
    for (const auto& c : cases) {
        const Rc2Params p{c.bits, iv.data()};
        Objects o;
        EXPECT_EQ(InitCipher(o, Rc2CbcPadInfo, &p, Bytes(c.key_len, 3), true), c.status)
            << c.key_len << " bytes, " << c.bits << " bits";
    }
}

TEST(CipherRc2, CbcPadAgreesWithOpenSsl)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 200; i++) {
        const Bytes key = RandomBytes(rng, 1 + rng() % 128), iv = RandomBytes(rng, 8);
        const uint32_t bits = 1 + rng() % 1024;
        const Bytes message = RandomBytes(rng, rng() % 300);
        Bytes padded = message;
        padded.insert(padded.end(), 8 - message.size() % 8, static_cast<uint8_t>(8 - message.size() % 8));

        RC2_KEY k;
        RC2_set_key(&k, static_cast<int>(key.size()), key.data(), static_cast<int>(bits));
        Bytes expected(padded.size()), chain = iv;
        RC2_cbc_encrypt(padded.data(), expected.data(), static_cast<long>(padded.size()), &k, chain.data(), RC2_ENCRYPT);

        const Rc2Params p{bits, iv.data()};
        CipherResult enc = RunCipher(Rc2CbcPadInfo, &p, key, true, message);
        ASSERT_EQ(enc.out, expected) << "key " << ToHex(key) << " bits " << bits;
        CipherResult dec = RunCipher(Rc2CbcPadInfo, &p, key, false, expected);
        ASSERT_EQ(dec.out, message);
    }
}

}  // namespace
