// The CBC engine and the PKCS#5 padding layer, driven through RC5 on the object layer.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

const Bytes kKey = Hex("000102030405060708090a0b0c0d0e0f");
const Bytes kIv = Hex("0011223344556677");
const Bytes kOtherIv = Hex("8899aabbccddeeff");

Rc5Params Params(const Bytes& iv = kIv)
{
    return Rc5Params{16, 16, 32, iv.data()};
}

// A padded RC5 object, initialised for one direction.
struct PadCipher : Objects {
    Rc5Params params = Params();
    explicit PadCipher(bool encrypt) { EXPECT_EQ(InitCipher(*this, Rc5CbcPadInfo, &params, kKey, encrypt), ST_OK); }
};

Bytes Encrypt(const Bytes& message, const Bytes& iv = kIv)
{
    const Rc5Params p = Params(iv);
    CipherResult r = RunCipher(Rc5CbcPadInfo, &p, kKey, true, message);
    EXPECT_EQ(r.status, ST_OK);
    return r.out;
}

// The raw CBC transform of exactly these blocks, to build ciphertexts with chosen pads.
Bytes EncryptRaw(const Bytes& blocks)
{
    const Rc5Params p = Params();
    CipherResult r = RunCipher(RawRc5, &p, kKey, true, blocks);
    EXPECT_EQ(r.status, ST_OK);
    return r.out;
}

TEST(CipherCbcPad, CiphertextLengthIsOneToEightBytesMore)
{
    for (size_t n : {0, 1, 7, 8, 9, 15, 16, 100}) {
        const Bytes message(n, 0x42);
        const Bytes c = Encrypt(message);
        EXPECT_EQ(c.size(), (n / 8 + 1) * 8) << n;
        const Rc5Params p = Params();
        EXPECT_EQ(RunCipher(Rc5CbcPadInfo, &p, kKey, false, c).out, message) << n;
    }
}

TEST(CipherCbcPad, PadIsPkcs5)
{
    EXPECT_EQ(Encrypt({}), EncryptRaw(Bytes(8, 8)));
    Bytes seven = Hex("01020304050607"), padded = seven;
    padded.push_back(1);
    EXPECT_EQ(Encrypt(seven), EncryptRaw(padded));
    Bytes eight(8, 0x33), full = eight;
    full.insert(full.end(), 8, 8);
    EXPECT_EQ(Encrypt(eight), EncryptRaw(full));
}

TEST(CipherCbcPad, UpdatesSplitAnywhereGiveTheSameOutput)
{
    std::mt19937 rng(11);
    const Bytes message = RandomBytes(rng, 100);
    const Bytes whole = Encrypt(message);
    for (int trial = 0; trial < 50; trial++) {
        for (bool encrypt : {true, false}) {
            PadCipher c(encrypt);
            const Bytes& in = encrypt ? message : whole;
            Bytes out(in.size() + 16);
            size_t at = 0, written = 0;
            while (at < in.size()) {
                const size_t piece = std::min<size_t>(rng() % 20, in.size() - at);
                uint32_t n = 0;
                Status st = encrypt ? EncryptUpdate(c.obj, out.data() + written, &n, out.size() - written,
                                                    in.data() + at, piece, nullptr, nullptr)
                                    : DecryptUpdate(c.obj, out.data() + written, &n, out.size() - written,
                                                    in.data() + at, piece, nullptr, nullptr);
                ASSERT_EQ(st, ST_OK);
                at += piece;
                written += n;
            }
            uint32_t n = 0;
            ASSERT_EQ(encrypt ? EncryptFinal(c.obj, out.data() + written, &n, out.size() - written, nullptr, nullptr)
                              : DecryptFinal(c.obj, out.data() + written, &n, out.size() - written, nullptr, nullptr),
                      ST_OK);
            out.resize(written + n);
            EXPECT_EQ(out, encrypt ? whole : message);
        }
    }
}

TEST(CipherCbcPad, DecryptUpdateHoldsTheLastBlockForTheFinal)
{
    const Bytes c = Encrypt(Bytes(9, 0x61));
    ASSERT_EQ(c.size(), 16u);
    PadCipher d(false);
    Bytes out(16);
    uint32_t n = 0;
    ASSERT_EQ(DecryptUpdate(d.obj, out.data(), &n, 16, c.data(), 16, nullptr, nullptr), ST_OK);
    EXPECT_EQ(n, 8u);
    ASSERT_EQ(DecryptFinal(d.obj, out.data() + 8, &n, 8, nullptr, nullptr), ST_OK);
    EXPECT_EQ(n, 1u);
    out.resize(9);
    EXPECT_EQ(out, Bytes(9, 0x61));
}

// Decrypting hostile ciphertexts: status, and the out length the final reports (-1: untouched).
TEST(CipherCbcPad, BadCiphertextsAreRefused)
{
    struct Case {
        const char* what;
        Bytes cipher;
        Status status;
        int final_len;
    } cases[] = {
        {"empty", {}, ST_BAD_LENGTH, -1},
        {"12 bytes", Bytes(12, 1), ST_BAD_LENGTH, -1},
        {"last byte 0", EncryptRaw(Hex("4141414141414100")), ST_BAD_DATA, -1},
        {"last byte 9", EncryptRaw(Hex("4141414141414109")), ST_BAD_DATA, -1},
        {"pad byte differs", EncryptRaw(Hex("4141414141030203")), ST_BAD_DATA, 5},
        {"pad of 8 with one differing", EncryptRaw(Hex("0808080808080708")), ST_BAD_DATA, 0},
    };
    for (const auto& c : cases) {
        PadCipher d(false);
        Bytes out(c.cipher.size() + 8);
        uint32_t update = 0, final = 12345;
        ASSERT_EQ(DecryptUpdate(d.obj, out.data(), &update, out.size(), c.cipher.data(), c.cipher.size(), nullptr,
                                nullptr),
                  ST_OK);
        EXPECT_EQ(DecryptFinal(d.obj, out.data() + update, &final, out.size() - update, nullptr, nullptr), c.status)
            << c.what;
        EXPECT_EQ(final, c.final_len < 0 ? 12345u : static_cast<uint32_t>(c.final_len)) << c.what;
        // Nothing is held any more: a second final finds no block.
        EXPECT_EQ(DecryptFinal(d.obj, out.data(), &final, out.size(), nullptr, nullptr), ST_BAD_LENGTH) << c.what;
    }
}

// A pad whose first byte alone is wrong, for each pad length that has a first byte of its own.
TEST(CipherCbcPad, PadWithOnlyItsFirstByteWrongIsRefused)
{
    for (uint8_t d = 2; d <= 8; d++) {
        Bytes block(8, 0x41);
        for (uint8_t i = 1; i <= d; i++)
            block[8 - i] = d;
        block[8 - d] = static_cast<uint8_t>(d ^ 0x10);
        const Bytes cipher = EncryptRaw(block);
        PadCipher c(false);
        Bytes out(16);
        uint32_t update = 0, final = 0;
        ASSERT_EQ(DecryptUpdate(c.obj, out.data(), &update, out.size(), cipher.data(), cipher.size(), nullptr, nullptr),
                  ST_OK);
        EXPECT_EQ(DecryptFinal(c.obj, out.data() + update, &final, out.size() - update, nullptr, nullptr), ST_BAD_DATA)
            << "pad length " << int(d);
    }
}

TEST(CipherCbcPad, EncryptFinalWithoutRoomCanBeRepeated)
{
    const Bytes message = Hex("0102030405");
    PadCipher c(true);
    Bytes out(16);
    uint32_t n = 0;
    ASSERT_EQ(EncryptUpdate(c.obj, out.data(), &n, 16, message.data(), message.size(), nullptr, nullptr), ST_OK);
    EXPECT_EQ(EncryptFinal(c.obj, out.data(), &n, 7, nullptr, nullptr), ST_OUTPUT_SMALL);
    ASSERT_EQ(EncryptFinal(c.obj, out.data(), &n, 8, nullptr, nullptr), ST_OK);
    out.resize(8);
    EXPECT_EQ(out, Encrypt(message));
}

// A refused update consumes nothing, so repeating it must not spoil the pad.
TEST(CipherCbcPad, RefusedUpdateCanBeRepeated)
{
    const Bytes message = Hex("0102030405060708090a0b");
    PadCipher c(true);
    Bytes out(24);
    uint32_t n = 0, m = 0;
    EXPECT_EQ(EncryptUpdate(c.obj, out.data(), &n, 4, message.data(), message.size(), nullptr, nullptr),
              ST_OUTPUT_SMALL);
    ASSERT_EQ(EncryptUpdate(c.obj, out.data(), &n, 24, message.data(), message.size(), nullptr, nullptr), ST_OK);
    ASSERT_EQ(EncryptFinal(c.obj, out.data() + n, &m, 24 - n, nullptr, nullptr), ST_OK);
    out.resize(n + 8);
    EXPECT_EQ(out, Encrypt(message));
}

TEST(CipherCbcPad, EachMessageRestartsFromTheIv)
{
    PadCipher c(true);
    const Bytes message = Text("same message twice");
    Bytes first;
    for (int round = 0; round < 2; round++) {
        Bytes out(32);
        uint32_t n = 0, m = 0;
        ASSERT_EQ(EncryptUpdate(c.obj, out.data(), &n, 32, message.data(), message.size(), nullptr, nullptr), ST_OK);
        ASSERT_EQ(EncryptFinal(c.obj, out.data() + n, &m, 32 - n, nullptr, nullptr), ST_OK);
        out.resize(n + m);
        if (round == 0)
            first = out;
        else
            EXPECT_EQ(out, first);
    }
}

TEST(CipherCbcPad, OutMayBeInWhenNothingIsHeld)
{
    const Bytes message(32, 0x5c);
    PadCipher c(true);
    Bytes buf = message;
    buf.resize(40);
    uint32_t n = 0, m = 0;
    ASSERT_EQ(EncryptUpdate(c.obj, buf.data(), &n, 40, buf.data(), 32, nullptr, nullptr), ST_OK);
    ASSERT_EQ(EncryptFinal(c.obj, buf.data() + n, &m, 40 - n, nullptr, nullptr), ST_OK);
    EXPECT_EQ(buf, Encrypt(message));
}

TEST(CipherCbc, RawDecryptWritesEveryWholeBlock)
{
    const Bytes blocks = Hex("00112233445566778899aabbccddeeff");
    const Bytes c = EncryptRaw(blocks);
    Objects d;
    const Rc5Params p = Params();
    ASSERT_EQ(InitCipher(d, RawRc5, &p, kKey, false), ST_OK);
    Bytes out(16);
    uint32_t n = 0;
    ASSERT_EQ(DecryptUpdate(d.obj, out.data(), &n, 16, c.data(), 16, nullptr, nullptr), ST_OK);
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(out, blocks);
    EXPECT_EQ(DecryptUpdate(d.obj, out.data(), &n, 7, c.data(), 8, nullptr, nullptr), ST_OUTPUT_SMALL);
}

TEST(CipherCbc, NewIvTakesEffectAtTheNextInit)
{
    PadCipher c(true);
    ASSERT_EQ(SetAlgorithmInfo(c.obj, NewIvInfo, kOtherIv.data()), ST_OK);
    ASSERT_EQ(EncryptInit(c.obj, c.key, LibraryMethods(), nullptr), ST_OK);
    EXPECT_EQ(Finish(c, true, Text("hello")).out, Encrypt(Text("hello"), kOtherIv));
}

TEST(CipherCbc, NewIvSetAfterInitTakesEffectAfterTheNextFinal)
{
    PadCipher c(true);
    ASSERT_EQ(SetAlgorithmInfo(c.obj, NewIvInfo, kOtherIv.data()), ST_OK);
    EXPECT_EQ(Finish(c, true, Text("hello")).out, Encrypt(Text("hello"), kIv));
    EXPECT_EQ(Finish(c, true, Text("hello")).out, Encrypt(Text("hello"), kOtherIv));
}

TEST(CipherCbc, NewIvNeedsACipherThatHasItsParameters)
{
    Objects fresh;
    EXPECT_EQ(SetAlgorithmInfo(fresh.obj, NewIvInfo, kOtherIv.data()), ST_NO_INSTANCE);
    Objects codec;
    ASSERT_EQ(SetAlgorithmInfo(codec.obj, Base64Info, nullptr), ST_OK);
    EXPECT_EQ(SetAlgorithmInfo(codec.obj, NewIvInfo, kOtherIv.data()), ST_INFO_PRESENT);
}

TEST(CipherCbc, Rc5ParametersOutOfRangeAreRefused)
{
    struct Case {
        Rc5Params p;
        Status status;
    } cases[] = {
        {{17, 16, 32, kIv.data()}, ST_QUERY},
        {{16, 256, 32, kIv.data()}, ST_QUERY},
        {{16, 16, 64, kIv.data()}, ST_QUERY},
        {{0, 255, 32, kIv.data()}, ST_OK},
    };
    for (const auto& c : cases) {
        Objects o;
        EXPECT_EQ(SetAlgorithmInfo(o.obj, Rc5CbcPadInfo, &c.p), c.status)
            << c.p.version << "/" << c.p.rounds << "/" << c.p.word_size;
    }
}

TEST(CipherCbc, BlockSizeIsEight)
{
    PadCipher c(true);
    uint32_t size = 0;
    ASSERT_EQ(c.obj->instance->table->block_size(c.obj->instance, &size), ST_OK);
    EXPECT_EQ(size, 8u);
}

}  // namespace
