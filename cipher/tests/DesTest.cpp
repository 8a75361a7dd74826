// DES and triple-DES: FIPS 81, SP 800-17 and SP 800-67 vectors, schedule properties, OpenSSL.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <array>

#include "TestSupport.h"
#include "des.h"

namespace {

using Schedule = std::array<uint32_t, DES_SCHEDULE_WORDS>;

Schedule EncryptSchedule(const Bytes& key)
{
    Schedule s;
    DesEncryptSchedule(s.data(), key.data());
    return s;
}

Schedule DecryptSchedule(const Bytes& key)
{
    Schedule s;
    DesDecryptSchedule(s.data(), key.data());
    return s;
}

// SP 800-17 known answers (variable plaintext, variable key, substitution table) and the
// textbook example (key, plaintext, ciphertext).
TEST(CipherDes, KnownAnswers)
{
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
        {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
        {"0101010101010101", "2000000000000000", "2e8653104f3834ea"},
        {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
        {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
        {"0101010101010180", "0000000000000000", "9cc62df43b6eed74"},
        {"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
        {"0131d9619dc1376e", "5cd54ca83def57da", "7a389d10354bd271"},
        {"1c587f1c13924fef", "305532286d6f295a", "63fac0d034d9f793"},
        {"1038100e000e0101", "0000000000000000", "787c10fbae508ef7"},
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    };
    for (const auto& c : cases) {
        const Bytes key = Hex(c.key), plain = Hex(c.plain);
        Bytes out(8), back(8);
        DesBlock(EncryptSchedule(key).data(), out.data(), plain.data());
        EXPECT_EQ(ToHex(out), c.cipher) << c.key << " " << c.plain;
        DesBlock(DecryptSchedule(key).data(), back.data(), out.data());
        EXPECT_EQ(back, plain);
    }
}

// FIPS 81 appendix C: CBC with key 0123456789abcdef and IV 1234567890abcdef.
TEST(CipherDes, Fips81CbcExample)
{
    const Bytes iv = Hex("1234567890abcdef"), key = Hex("0123456789abcdef");
    CipherResult enc = RunCipher(RawDes, iv.data(), key, true, Text("Now is the time for all "));
    ASSERT_EQ(enc.status, ST_OK);
    EXPECT_EQ(ToHex(enc.out), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
    CipherResult dec = RunCipher(RawDes, iv.data(), key, false, enc.out);
    EXPECT_EQ(dec.out, Text("Now is the time for all "));
}

// SP 800-67 appendix B: three independent keys.
TEST(CipherDes, TripleDesSp80067Example)
{
    const Bytes k1 = Hex("0123456789abcdef"), k2 = Hex("23456789abcdef01"), k3 = Hex("456789abcdef0123");
    std::array<uint32_t, 3 * DES_SCHEDULE_WORDS> enc, dec;
    DesEncryptSchedule(enc.data(), k1.data());
    DesDecryptSchedule(enc.data() + 32, k2.data());
    DesEncryptSchedule(enc.data() + 64, k3.data());
    DesDecryptSchedule(dec.data(), k3.data());
    DesEncryptSchedule(dec.data() + 32, k2.data());
    DesDecryptSchedule(dec.data() + 64, k1.data());
    const Bytes plain = Text("The qufck brown fox jump");
    const char* expected[] = {"a826fd8ce53b855f", "cce21c8112256fe6", "68d5c05dd9b6b900"};
    for (int i = 0; i < 3; i++) {
        Bytes out(8), back(8);
        TripleDesBlock(enc.data(), out.data(), plain.data() + 8 * i);
        EXPECT_EQ(ToHex(out), expected[i]);
        TripleDesBlock(dec.data(), back.data(), out.data());
        EXPECT_EQ(back, Bytes(plain.begin() + 8 * i, plain.begin() + 8 * i + 8));
    }
}

TEST(CipherDes, ParityBitsDoNotChangeTheSchedule)
{
    const Bytes key = Hex("133457799bbcdff1");
    for (int byte = 0; byte < 8; byte++) {
        Bytes flipped = key;
        flipped[byte] ^= 1;
        EXPECT_EQ(EncryptSchedule(flipped), EncryptSchedule(key)) << "byte " << byte;
    }
}

TEST(CipherDes, DecryptionScheduleIsTheRoundKeysReversed)
{
    std::mt19937 rng(8);
    const Bytes key = RandomBytes(rng, 8);
    const Schedule e = EncryptSchedule(key), d = DecryptSchedule(key);
    for (int round = 0; round < 16; round++) {
        EXPECT_EQ(d[2 * round], e[2 * (15 - round)]);
        EXPECT_EQ(d[2 * round + 1], e[2 * (15 - round) + 1]);
    }
}

TEST(CipherDes, TripleDesWithOneKeyThreeTimesIsDes)
{
    std::mt19937 rng(9);
    const Bytes key = RandomBytes(rng, 8), iv = RandomBytes(rng, 8), message = RandomBytes(rng, 77);
    Bytes triple = key;
    triple.insert(triple.end(), key.begin(), key.end());
    triple.insert(triple.end(), key.begin(), key.end());
    CipherResult single = RunCipher(DesCbcPadInfo, iv.data(), key, true, message);
    CipherResult three = RunCipher(TripleDesCbcPadInfo, iv.data(), triple, true, message);
    ASSERT_EQ(single.status, ST_OK);
    EXPECT_EQ(three.out, single.out);
    EXPECT_EQ(RunCipher(TripleDesCbcPadInfo, iv.data(), triple, false, single.out).out, message);
}

TEST(CipherDes, KeysOfTheWrongLengthAreRefused)
{
    const Bytes iv(8, 0);
    struct Case {
        InfoType type;
        size_t key_len;
        Status status;
    } cases[] = {
        {DesCbcPadInfo, 7, ST_KEY_UNDERIVABLE},
        {DesCbcPadInfo, 9, ST_KEY_UNDERIVABLE},
        {DesCbcPadInfo, 8, ST_OK},
        {TripleDesCbcPadInfo, 16, ST_KEY_UNDERIVABLE},
        {TripleDesCbcPadInfo, 24, ST_OK},
    };
    for (const auto& c : cases) {
        Objects o;
        EXPECT_EQ(InitCipher(o, c.type, iv.data(), Bytes(c.key_len, 0x11), false), c.status) << c.key_len;
    }
}

TEST(CipherDes, CbcAgreesWithOpenSsl)
{
    std::mt19937 rng(10);
    for (int i = 0; i < 200; i++) {
        Bytes key = RandomBytes(rng, 24);
        const Bytes iv = RandomBytes(rng, 8);
        const Bytes message = RandomBytes(rng, 8 * (1 + rng() % 40));
        DES_key_schedule k1, k2, k3;
        DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(key.data()), &k1);
        DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(key.data() + 8), &k2);
        DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(key.data() + 16), &k3);

        Bytes single(message.size()), chain = iv;
        DES_ncbc_encrypt(message.data(), single.data(), static_cast<long>(message.size()), &k1,
                         reinterpret_cast<DES_cblock*>(chain.data()), DES_ENCRYPT);
        const Bytes k8(key.begin(), key.begin() + 8);
        EXPECT_EQ(RunCipher(RawDes, iv.data(), k8, true, message).out, single);
        EXPECT_EQ(RunCipher(RawDes, iv.data(), k8, false, single).out, message);

        Bytes triple(message.size());
        chain = iv;
        DES_ede3_cbc_encrypt(message.data(), triple.data(), static_cast<long>(message.size()), &k1, &k2, &k3,
                             reinterpret_cast<DES_cblock*>(chain.data()), DES_ENCRYPT);
        EXPECT_EQ(RunCipher(RawTripleDes, iv.data(), key, true, message).out, triple);
        EXPECT_EQ(RunCipher(RawTripleDes, iv.data(), key, false, triple).out, message);
    }
}

}  // namespace
