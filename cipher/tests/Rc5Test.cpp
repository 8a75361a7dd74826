// RC5-32: Rivest's and RFC 2040's vectors, key and round limits, and LibTomCrypt's RC5.
#include <gtest/gtest.h>
#include <tomcrypt.h>

#include "TestSupport.h"
#include "rc5.h"

namespace {

Bytes EncryptBlock(const Bytes& key, uint32_t rounds, const Bytes& block)
{
    std::vector<uint32_t> schedule(Rc5ScheduleWords(rounds));
    KeyItem item{key.data(), static_cast<uint32_t>(key.size())};
    EXPECT_EQ(Rc5KeySchedule(schedule.data(), &item, rounds), MC_OK);
    Bytes out(8);
    Rc5EncryptBlock(schedule.data(), out.data(), block.data());
    return out;
}

// Rivest, "The RC5 Encryption Algorithm": RC5-32/12/16, blocks and keys as byte strings.
TEST(CipherRc5, RivestExamples)
{
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"00000000000000000000000000000000", "0000000000000000", "21a5dbee154b8f6d"},
        {"915f4619be41b2516355a50110a9ce91", "21a5dbee154b8f6d", "f7c013ac5b2b8952"},
        {"783348e75aeb0f2fd7b169bb8dc16787", "f7c013ac5b2b8952", "2f42b3b70369fc92"},
        {"dc49db1375a5584f6485b413b5f12baf", "2f42b3b70369fc92", "65c178b284d197cc"},
        {"5269f149d41ba0152497574d7f153125", "65c178b284d197cc", "eb44e415da319824"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToHex(EncryptBlock(Hex(c.key), 12, Hex(c.plain))), c.cipher) << c.key;
}

Rc5Params Params(uint32_t rounds, const Bytes& iv)
{
    return Rc5Params{16, rounds, 32, iv.data()};
}

// RFC 2040 section 9: RC5-CBC, one block each (rounds, key, IV, plaintext, ciphertext).
TEST(CipherRc5, Rfc2040CbcVectors)
{
    struct Case {
        uint32_t rounds;
        const char *key, *iv, *plain, *cipher;
    } cases[] = {
        {0, "00", "0000000000000000", "0000000000000000", "7a7bba4d79111d1e"},
        {0, "00", "0000000000000000", "ffffffffffffffff", "797bba4d78111d1e"},
        {0, "00", "0000000000000001", "0000000000000000", "7a7bba4d79111d1f"},
        {0, "00", "0000000000000000", "0000000000000001", "7a7bba4d79111d1f"},
        {0, "00", "0102030405060708", "1020304050607080", "8b9ded91ce7794a6"},
        {1, "11", "0000000000000000", "0000000000000000", "2f759fe7ad86a378"},
        {2, "00", "0000000000000000", "0000000000000000", "dca2694bf40e0788"},
        {2, "00000000", "0000000000000000", "0000000000000000", "dca2694bf40e0788"},
        {8, "00", "0000000000000000", "0000000000000000", "dcfe098577eca5ff"},
        {8, "00", "0102030405060708", "1020304050607080", "9646fb77638f9ca8"},
        {12, "00", "0102030405060708", "1020304050607080", "b2b3209db6594da4"},
        {16, "00", "0102030405060708", "1020304050607080", "545f7f32a5fc3836"},
        {8, "01020304", "0000000000000000", "ffffffffffffffff", "8285e7c1b5bc7402"},
        {12, "01020304", "0000000000000000", "ffffffffffffffff", "fc586f92f7080934"},
        {16, "01020304", "0000000000000000", "ffffffffffffffff", "cf270ef9717ff7c4"},
        {12, "0102030405060708", "0000000000000000", "ffffffffffffffff", "e493f1c1bb4d6e8c"},
        {8, "0102030405060708", "0102030405060708", "1020304050607080", "5c4c041e0f217ac3"},
        {12, "0102030405060708", "0102030405060708", "1020304050607080", "921f12485373b4f7"},
        {16, "0102030405060708", "0102030405060708", "1020304050607080", "5ba0ca6bbe7f5fad"},
        {8, "01020304050607081020304050607080", "0102030405060708", "1020304050607080", "c533771cd0110e63"},
        {12, "01020304050607081020304050607080", "0102030405060708", "1020304050607080", "294ddb46b3278d60"},
        {16, "01020304050607081020304050607080", "0102030405060708", "1020304050607080", "dad6bda9dfe8f7e8"},
        {12, "0102030405", "0000000000000000", "ffffffffffffffff", "97e0787837ed317f"},
        {8, "0102030405", "0000000000000000", "ffffffffffffffff", "7875dbf6738c6478"},
        {8, "0102030405", "7875dbf6738c6478", "0808080808080808", "8f34c3c681c99695"},
        {8, "0102030405", "0000000000000000", "0000000000000000", "7cb3f1df34f94811"},
        {8, "0102030405", "7cb3f1df34f94811", "1122334455667701", "7fd1a023a5bba217"},
    };
    for (const auto& c : cases) {
        const Bytes iv = Hex(c.iv);
        const Rc5Params p = Params(c.rounds, iv);
        CipherResult enc = RunCipher(RawRc5, &p, Hex(c.key), true, Hex(c.plain));
        ASSERT_EQ(enc.status, ST_OK);
        EXPECT_EQ(ToHex(enc.out), c.cipher) << "R" << c.rounds << " key " << c.key;
        CipherResult dec = RunCipher(RawRc5, &p, Hex(c.key), false, enc.out);
        EXPECT_EQ(ToHex(dec.out), c.plain);
    }
}

// RFC 2040 section 9: RC5-CBC-Pad with 8 rounds and key 0102030405, zero IV.
TEST(CipherRc5, Rfc2040CbcPadVectors)
{
    struct Case {
        const char *plain, *cipher;
    } cases[] = {
        {"ffffffffffffffff", "7875dbf6738c64788f34c3c681c99695"},
        {"ffffffffffffffff7875dbf6738c647811223344556677", "7875dbf6738c64787cb3f1df34f948117fd1a023a5bba217"},
    };
    const Bytes iv(8, 0);
    const Rc5Params p = Params(8, iv);
    for (const auto& c : cases) {
        CipherResult enc = RunCipher(Rc5CbcPadInfo, &p, Hex("0102030405"), true, Hex(c.plain));
        ASSERT_EQ(enc.status, ST_OK);
        EXPECT_EQ(ToHex(enc.out), c.cipher);
        CipherResult dec = RunCipher(Rc5CbcPadInfo, &p, Hex("0102030405"), false, enc.out);
        ASSERT_EQ(dec.status, ST_OK);
        EXPECT_EQ(ToHex(dec.out), c.plain);
    }
}

TEST(CipherRc5, KeyAndRoundLimits)
{
    const Bytes iv(8, 0);
    struct Case {
        size_t key_len;
        uint32_t rounds;
        Status init;
    } cases[] = {
        {0, 16, ST_OK}, {255, 16, ST_OK}, {16, 255, ST_OK}, {256, 16, ST_NOT_FOUND},
    };
    for (const auto& c : cases) {
        const Rc5Params p = Params(c.rounds, iv);
        Objects o;
        EXPECT_EQ(InitCipher(o, Rc5CbcPadInfo, &p, Bytes(c.key_len, 7), true), c.init)
            << c.key_len << " bytes, " << c.rounds << " rounds";
    }
    KeyItem too_long{Bytes(256).data(), 256};
    std::vector<uint32_t> schedule(Rc5ScheduleWords(16));
    EXPECT_EQ(Rc5KeySchedule(schedule.data(), &too_long, 16), MC_OUT_OF_RANGE);
}

TEST(CipherRc5, ZeroRoundsOnlyAddTheFirstTwoWords)
{
    const Bytes key = Hex("0102030405");
    std::vector<uint32_t> s(Rc5ScheduleWords(0));
    KeyItem item{key.data(), 5};
    ASSERT_EQ(Rc5KeySchedule(s.data(), &item, 0), MC_OK);
    const Bytes block = Hex("0100000002000000");
    Bytes out(8), back(8);
    Rc5EncryptBlock(s.data(), out.data(), block.data());
    uint32_t a, b;
    memcpy(&a, out.data(), 4);
    memcpy(&b, out.data() + 4, 4);
    EXPECT_EQ(a, 1 + s[1]);
    EXPECT_EQ(b, 2 + s[2]);
    Rc5DecryptBlock(s.data(), back.data(), out.data());
    EXPECT_EQ(back, block);
}

TEST(CipherRc5, EveryRoundCountDecryptsWhatItEncrypts)
{
    std::mt19937 rng(5);
    for (uint32_t rounds = 0; rounds <= 255; rounds++) {
        const Bytes key = RandomBytes(rng, 1 + rng() % 40), block = RandomBytes(rng, 8);
        std::vector<uint32_t> s(Rc5ScheduleWords(rounds));
        KeyItem item{key.data(), static_cast<uint32_t>(key.size())};
        ASSERT_EQ(Rc5KeySchedule(s.data(), &item, rounds), MC_OK);
        Bytes out(8);
        Rc5EncryptBlock(s.data(), out.data(), block.data());
        Rc5DecryptBlock(s.data(), out.data(), out.data());
        ASSERT_EQ(out, block) << rounds << " rounds";
    }
}

TEST(CipherRc5, CbcPadAgreesWithLibTomCrypt)
{
    ASSERT_NE(register_cipher(&rc5_desc), -1);
    const int cipher = find_cipher("rc5");
    std::mt19937 rng(6);
    for (int i = 0; i < 200; i++) {
        const Bytes key = RandomBytes(rng, 8 + rng() % 121), iv = RandomBytes(rng, 8);
        const uint32_t rounds = 12 + rng() % 13;
        const Bytes message = RandomBytes(rng, rng() % 300);
        Bytes padded = message;
        padded.insert(padded.end(), 8 - message.size() % 8, static_cast<uint8_t>(8 - message.size() % 8));

        symmetric_CBC cbc;
        ASSERT_EQ(cbc_start(cipher, iv.data(), key.data(), key.size(), rounds, &cbc), CRYPT_OK);
        Bytes expected(padded.size());
        ASSERT_EQ(cbc_encrypt(padded.data(), expected.data(), padded.size(), &cbc), CRYPT_OK);
        cbc_done(&cbc);

        const Rc5Params p = Params(rounds, iv);
        CipherResult enc = RunCipher(Rc5CbcPadInfo, &p, key, true, message);
        ASSERT_EQ(enc.out, expected) << "key " << ToHex(key) << " rounds " << rounds;
        CipherResult dec = RunCipher(Rc5CbcPadInfo, &p, key, false, expected);
        ASSERT_EQ(dec.out, message);
    }
}

}  // namespace
