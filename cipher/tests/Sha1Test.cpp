// SHA-1: FIPS 180 vectors with every compression function, piecewise feeding, and OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "TestSupport.h"
#include "sha1.h"

namespace {

struct Compression {
    const char* name;
    Sha1Compress fn;
};

std::vector<Compression> AvailableCompressions()
{
    std::vector<Compression> all = {{"portable", Sha1CompressPortable}};
    if (Sha1CompressHardware())
        all.push_back({"hardware", Sha1CompressHardware()});
    return all;
}

Bytes Digest(const Bytes& message, Sha1Compress fn)
{
    Sha1Context ctx;
    Sha1Init(&ctx);
    ctx.compress = fn;
    Sha1Update(&ctx, message.data(), message.size());
    Bytes d(20);
    Sha1Final(&ctx, d.data());
    return d;
}

struct Vector {
    std::string text;
    size_t repeat;
    std::string digest;
};

const Vector kFips180[] = {
    {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

TEST(CipherSha1, PublishedVectorsWithEveryCompression)
{
    for (const auto& c : AvailableCompressions()) {
        for (const auto& v : kFips180) {
            Bytes message;
            for (size_t i = 0; i < v.repeat; i++)
                message.insert(message.end(), v.text.begin(), v.text.end());
            EXPECT_EQ(ToHex(Digest(message, c.fn)), v.digest) << c.name << " " << v.text.substr(0, 10);
        }
    }
}

TEST(CipherSha1, PiecesGiveTheSameDigestAsOneUpdate)
{
    std::mt19937 rng(1);
    const Bytes message = RandomBytes(rng, 1000);
    const Bytes whole = Digest(message, Sha1CompressPortable);
    for (size_t piece : {1, 55, 56, 63, 64, 65}) {
        Sha1Context ctx;
        Sha1Init(&ctx);
        for (size_t at = 0; at < message.size(); at += piece)
            Sha1Update(&ctx, message.data() + at, std::min(piece, message.size() - at));
        Bytes d(20);
        Sha1Final(&ctx, d.data());
        EXPECT_EQ(d, whole) << "pieces of " << piece;
    }
}

size_t g_blocks;
void CountingCompress(uint32_t h[5], const uint8_t* data, size_t blocks)
{
    g_blocks += blocks;
    Sha1CompressPortable(h, data, blocks);
}

TEST(CipherSha1, FiftyFiveBytesPadIntoOneBlockFiftySixIntoTwo)
{
    for (auto [length, blocks] : {std::pair<size_t, size_t>{55, 1}, {56, 2}, {64, 2}, {119, 2}, {120, 3}}) {
        g_blocks = 0;
        Digest(Bytes(length, 'x'), CountingCompress);
        EXPECT_EQ(g_blocks, blocks) << length << " bytes";
    }
}

TEST(CipherSha1, FinalLeavesTheContextReadyForTheNextMessage)
{
    Sha1Context ctx;
    Sha1Init(&ctx);
    Bytes d(20);
    Sha1Update(&ctx, Text("first message").data(), 13);
    Sha1Final(&ctx, d.data());
    Sha1Update(&ctx, Text("abc").data(), 3);
    Sha1Final(&ctx, d.data());
    EXPECT_EQ(ToHex(d), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(CipherSha1, AgreesWithOpenSsl)
{
    std::mt19937 rng(2);
    for (int i = 0; i < 300; i++) {
        const Bytes message = RandomBytes(rng, rng() % 700);
        Bytes expected(20);
        unsigned len = 0;
        EVP_Digest(message.data(), message.size(), expected.data(), &len, EVP_sha1(), nullptr);
        for (const auto& c : AvailableCompressions())
            ASSERT_EQ(Digest(message, c.fn), expected) << c.name << " length " << message.size();
    }
}

}  // namespace
