// Multi-precision integers: the documented edge cases and GMP on seeded random numbers.
#include <gmp.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "bignum.h"

namespace {

struct Number {
    BigNumber n;
    Number() { BnClear(&n); }
    explicit Number(const Bytes& octets)
    {
        BnClear(&n);
        EXPECT_EQ(BnFromOctets(octets.data(), octets.size(), &n), BN_OK);
    }
    ~Number() { BnDestroy(&n); }
    std::string Hex() const
    {
        Bytes out(4 * n.used + 1);
        uint32_t len = 0;
        EXPECT_EQ(BnToOctets(&n, out.size(), &len, out.data()), BN_OK);
        out.resize(len);
        return ToHex(out);
    }
};

std::string GmpHex(const mpz_t v)
{
    char* s = mpz_get_str(nullptr, 16, v);
    std::string text(s);
    free(s);
    if (text.size() % 2)
        text = "0" + text;
    return text;
}

void Import(mpz_t v, const Bytes& b)
{
    mpz_import(v, b.size(), 1, 1, 1, 0, b.data());
}

TEST(CipherBignum, OctetsRoundTrip)
{
    Number n(::Hex("0000000102"));
    EXPECT_EQ(n.n.used, 1);
    EXPECT_EQ(n.n.words[0], 0x102u);
    EXPECT_EQ(n.Hex(), "0102");
    Bytes fixed(4);
    uint32_t len = 0;
    ASSERT_EQ(BnToFixedOctets(&n.n, 4, 4, &len, fixed.data()), BN_OK);
    EXPECT_EQ(ToHex(fixed), "00000102");
    EXPECT_EQ(BnToFixedOctets(&n.n, 1, 4, &len, fixed.data()), BN_FIXED_TOO_SMALL);
    EXPECT_EQ(BnToFixedOctets(&n.n, 4, 3, &len, fixed.data()), BN_FIXED_TOO_SMALL);
    EXPECT_EQ(BnToOctets(&n.n, 1, &len, fixed.data()), BN_OCTETS_TOO_SMALL);
    EXPECT_EQ(Number(::Hex("000000")).Hex(), "00");
    BigNumber empty;
    BnClear(&empty);
    EXPECT_EQ(BnFromOctets(fixed.data(), 0, &empty), BN_EMPTY_OCTETS);
}

TEST(CipherBignum, SubtractSmall)
{
    Number zero(::Hex("00"));
    EXPECT_EQ(BnSubtractSmall(1, &zero.n), BN_NEGATIVE);
    EXPECT_EQ(zero.Hex(), "00");
    Number two32(::Hex("0100000000"));
    ASSERT_EQ(BnSubtractSmall(1, &two32.n), BN_OK);
    EXPECT_EQ(two32.n.used, 1);
    EXPECT_EQ(two32.Hex(), "ffffffff");
}

TEST(CipherBignum, ModularReductionEdges)
{
    Number a(::Hex("010000000000000005")), m(::Hex("0100000001")), r;
    ASSERT_EQ(BnModReduce(&a.n, &m.n, &r.n), BN_OK);
    EXPECT_EQ(r.Hex(), "06");
    EXPECT_EQ(a.Hex(), "010000000000000005");
    EXPECT_EQ(m.Hex(), "0100000001");

    Number small(::Hex("1234")), big(::Hex("123456789a")), r2;
    ASSERT_EQ(BnModReduce(&small.n, &big.n, &r2.n), BN_OK);
    EXPECT_EQ(r2.Hex(), "1234");

    Number zero(::Hex("00")), r3;
    EXPECT_EQ(BnModReduce(&big.n, &zero.n, &r3.n), BN_DIVIDE_BY_ZERO);
}

TEST(CipherBignum, AgreesWithGmp)
{
    std::mt19937 rng(14);
    mpz_t A, B, R;
    mpz_inits(A, B, R, nullptr);
    for (int i = 0; i < 2000; i++) {
        const Bytes a = RandomBytes(rng, 1 + rng() % 160), b = RandomBytes(rng, 1 + rng() % 80);
        Import(A, a);
        Import(B, b);
        Number na(a), nb(b);
        const std::string a_text = na.Hex();

        if (mpz_sgn(B) != 0) {
            Number r;
            ASSERT_EQ(BnModReduce(&na.n, &nb.n, &r.n), BN_OK);
            mpz_mod(R, A, B);
            ASSERT_EQ(r.Hex(), GmpHex(R)) << ToHex(a) << " mod " << ToHex(b);
            ASSERT_EQ(na.Hex(), a_text);
        }

        Number product;
        ASSERT_EQ(BnMultiply(&na.n, &nb.n, &product.n), BN_OK);
        mpz_mul(R, A, B);
        ASSERT_EQ(product.Hex(), GmpHex(R));

        const uint32_t k = rng();
        Number sum(a);
        ASSERT_EQ(BnAddSmall(k, &sum.n), BN_OK);
        mpz_add_ui(R, A, k);
        ASSERT_EQ(sum.Hex(), GmpHex(R));

        const int32_t s = rng() % 100;
        Number left(a), right(a);
        ASSERT_EQ(BnShiftLeftBits(s, &left.n), BN_OK);
        mpz_mul_2exp(R, A, s);
        ASSERT_EQ(left.Hex(), GmpHex(R));
        BnShiftRightBits(s, &right.n);
        mpz_fdiv_q_2exp(R, A, s);
        ASSERT_EQ(right.Hex(), GmpHex(R));

        const int cmp = mpz_cmp(A, B);
        ASSERT_EQ(BnCompare(&na.n, &nb.n), (cmp > 0) - (cmp < 0));
        if (cmp >= 0) {
            Number diff(a);
            ASSERT_EQ(BnSubtract(&nb.n, &diff.n), BN_OK);
            mpz_sub(R, A, B);
            ASSERT_EQ(diff.Hex(), GmpHex(R));
        } else {
            Number diff(a);
            ASSERT_EQ(BnSubtract(&nb.n, &diff.n), BN_NEGATIVE);
        }
        ASSERT_EQ(BnBitLength(&na.n), std::max<int32_t>(1, static_cast<int32_t>(mpz_sgn(A) ? mpz_sizeinbase(A, 2) : 1)));
    }
    mpz_clears(A, B, R, nullptr);
}

}  // namespace
