// The Base64 codec: RFC 4648's vectors, incremental behaviour, hostile input, and OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "TestSupport.h"

namespace {

struct Codec : Objects {
    Codec()
    {
        EXPECT_EQ(SetAlgorithmInfo(obj, Base64Info, nullptr), ST_OK);
        EXPECT_EQ(InitAlgorithm(obj), ST_OK);
    }
    Status Update(bool encode, const std::string& in, std::string& out, uint32_t limit = 1000)
    {
        Bytes buf(limit + 8);
        uint32_t n = 0;
        Status st = encode ? EncryptUpdate(obj, buf.data(), &n, limit, (const uint8_t*)in.data(), in.size(), nullptr, nullptr)
                           : DecryptUpdate(obj, buf.data(), &n, limit, (const uint8_t*)in.data(), in.size(), nullptr, nullptr);
        if (st == ST_OK)
            out.append(buf.begin(), buf.begin() + n);
        last_len = n;
        return st;
    }
    Status Final(bool encode, std::string& out, uint32_t limit = 1000)
    {
        Bytes buf(limit + 8);
        uint32_t n = 0;
        Status st = encode ? EncryptFinal(obj, buf.data(), &n, limit, nullptr, nullptr)
                           : DecryptFinal(obj, buf.data(), &n, limit, nullptr, nullptr);
        if (st == ST_OK)
            out.append(buf.begin(), buf.begin() + n);
        last_len = n;
        return st;
    }
    uint32_t last_len = 0;
};

std::string Encode(const std::string& in)
{
    Codec c;
    std::string out;
    EXPECT_EQ(c.Update(true, in, out), ST_OK);
    EXPECT_EQ(c.Final(true, out), ST_OK);
    return out;
}

// Decodes; the status is the first failure.
Status Decode(const std::string& in, std::string& out)
{
    Codec c;
    Status st = c.Update(false, in, out);
    return st != ST_OK ? st : c.Final(false, out);
}

TEST(CipherBase64, Rfc4648Vectors)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(Encode(plain), encoded);
        std::string decoded;
        EXPECT_EQ(Decode(encoded, decoded), ST_OK);
        EXPECT_EQ(decoded, plain);
    }
}

TEST(CipherBase64, EncoderHoldsPartialGroupsForTheFinal)
{
    Codec c;
    std::string out;
    ASSERT_EQ(c.Update(true, "abc", out), ST_OK);
    EXPECT_EQ(out, "YWJj");
    ASSERT_EQ(c.Final(true, out), ST_OK);
    EXPECT_EQ(out, "YWJj");
    ASSERT_EQ(c.Update(true, "a", out), ST_OK);
    EXPECT_EQ(c.last_len, 0u);
    ASSERT_EQ(c.Final(true, out), ST_OK);
    EXPECT_EQ(out, "YWJjYQ==");
}

TEST(CipherBase64, EncoderRefusesWithoutRoomAndKeepsItsInput)
{
    Codec c;
    std::string out;
    EXPECT_EQ(c.Update(true, "abcdef", out, 7), ST_OUTPUT_SMALL);
    ASSERT_EQ(c.Update(true, "abcde", out, 8), ST_OK);
    EXPECT_EQ(c.Final(true, out, 3), ST_OUTPUT_SMALL);
    ASSERT_EQ(c.Final(true, out, 4), ST_OK);
    EXPECT_EQ(out, Encode("abcde"));
}

TEST(CipherBase64, DecoderWaitsForTheFinalWithTheLastQuad)
{
    Codec c;
    std::string out;
    ASSERT_EQ(c.Update(false, "YWJj", out), ST_OK);
    EXPECT_EQ(c.last_len, 0u);
    ASSERT_EQ(c.Final(false, out), ST_OK);
    EXPECT_EQ(out, "abc");
}

TEST(CipherBase64, WhiteSpaceIsSkippedEvenInsideAQuad)
{
    std::string out;
    ASSERT_EQ(Decode(" Zm9v\r\nYm\tFy \n", out), ST_OK);
    EXPECT_EQ(out, "foobar");
}

TEST(CipherBase64, HostileInput)
{
    struct Case {
        const char* in;
        Status status;
    } cases[] = {
        {"Zm9", ST_BAD_LENGTH},      // incomplete last quad
        {"Zm9vY", ST_BAD_LENGTH},
        {"Zm9v!", ST_BAD_DATA},      // outside the alphabet
        {"Zg==Zm9v", ST_BAD_DATA},   // "=" inside the data
        {"=m9v", ST_BAD_DATA},       // "=" first in the last quad
        {"Z=9v", ST_BAD_DATA},       // "=" second
        {"Zm=v", ST_OK},             // a third "=" gives one byte
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(Decode(c.in, out), c.status) << c.in;
    }
}

// After a refused quad the decoder's buffer is full: later updates must be refused, not appended.
TEST(CipherBase64, DecoderRefusesFurtherInputAfterARefusedQuad)
{
    struct Case {
        const char* first;
        uint32_t limit;
        Status status;
    } cases[] = {
        {"Zm9vYmFy", 2, ST_OUTPUT_SMALL},
        {"Zg==Z", 100, ST_BAD_DATA},
    };
    for (const auto& c : cases) {
        Codec codec;
        std::string out;
        EXPECT_EQ(codec.Update(false, c.first, out, c.limit), c.status) << c.first;
        const std::string flood(5000, 'A');
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(codec.Update(false, flood, out, 100000), c.status) << c.first;
        EXPECT_EQ(codec.Final(false, out), ST_BAD_LENGTH) << c.first;
    }
}

TEST(CipherBase64, AgreesWithOpenSsl)
{
    std::mt19937 rng(15);
    for (int i = 0; i < 300; i++) {
        const Bytes data = RandomBytes(rng, rng() % 200);
        std::string expected(4 * (data.size() + 2) / 3 + 1, '\0');
        expected.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), data.data(), data.size()));
        const std::string plain(data.begin(), data.end());
        ASSERT_EQ(Encode(plain), expected);
        std::string decoded;
        ASSERT_EQ(Decode(expected, decoded), ST_OK);
        ASSERT_EQ(decoded, plain);
    }
}

}  // namespace
