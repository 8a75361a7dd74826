/* Multi-precision integers: 32-bit words, least significant first. */
#include "bignum.h"

#include "objects.h"

static int IsZero(const BigNumber *n)
{
    return n->used <= 1 && (n->used == 0 || n->words[0] == 0);
}

static void Normalise(BigNumber *n)
{
    while (n->used > 1 && n->words[n->used - 1] == 0)
        n->used--;
}

/* Makes n the single word w; storage must hold one word. */
static int SetWord(uint32_t w, BigNumber *n)
{
    if (n->capacity < 1 && BnReserve(1, n) != BN_OK)
        return BN_NO_MEMORY;
    n->words[0] = w;
    n->used = 1;
    return BN_OK;
}

void BnClear(BigNumber *n)
{
    n->capacity = 0;
    n->used = 0;
    n->words = NULL;
}

void BnDestroy(BigNumber *n)
{
    MemWipeFree(n->words, (size_t)n->capacity * sizeof(uint32_t));
    BnClear(n);
}

int BnReserve(int32_t words, BigNumber *n)
{
    if (n->capacity >= words)
        return BN_OK;
    BnDestroy(n);
    n->words = MemAlloc((size_t)words * sizeof(uint32_t));
    if (n->words == NULL)
        return BN_NO_MEMORY;
    n->capacity = words;
    return BN_OK;
}

int BnGrow(int32_t words, BigNumber *n)
{
    if (n->capacity >= words)
        return BN_OK;
    uint32_t *grown = MemAlloc((size_t)words * sizeof(uint32_t));
    if (grown == NULL)
        return BN_NO_MEMORY;
    MemCopy(grown, n->words, (size_t)n->used * sizeof(uint32_t));
    MemWipeFree(n->words, (size_t)n->capacity * sizeof(uint32_t));
    n->words = grown;
    n->capacity = words;
    return BN_OK;
}

int BnCopy(const BigNumber *src, BigNumber *dst)
{
    if (src == dst)
        return BN_OK;
    if (BnReserve(src->used, dst) != BN_OK)
        return BN_NO_MEMORY;
    MemCopy(dst->words, src->words, (size_t)src->used * sizeof(uint32_t));
    dst->used = src->used;
    return BN_OK;
}

int BnFromOctets(const uint8_t *bytes, uint32_t len, BigNumber *n)
{
    if (len == 0)
        return BN_EMPTY_OCTETS;
    int32_t words = (int32_t)((len + 3) / 4);
    if (n->capacity < words && BnReserve(words + 1, n) != BN_OK)
        return BN_NO_MEMORY;
    MemFill(n->words, 0, (size_t)words * sizeof(uint32_t));
    for (uint32_t i = 0; i < len; i++)
        n->words[i / 4] |= (uint32_t)bytes[len - 1 - i] << (8 * (i % 4));
    n->used = words;
    Normalise(n);
    return BN_OK;
}

/* Bytes the value needs: 0 for zero. */
static uint32_t SignificantBytes(const BigNumber *n)
{
    return IsZero(n) ? 0 : (uint32_t)(BnBitLength(n) + 7) / 8;
}

static void WriteBigEndian(const BigNumber *n, uint32_t len, uint8_t *out)
{
    for (uint32_t i = 0; i < len; i++) {
        uint32_t word = i / 4;
        out[len - 1 - i] = word < (uint32_t)n->used ? (uint8_t)(n->words[word] >> (8 * (i % 4))) : 0;
    }
}

int BnToOctets(const BigNumber *n, uint32_t limit, uint32_t *out_len, uint8_t *out)
{
    if (n->used > 1 && n->words[n->used - 1] == 0)
        return BN_NOT_NORMALISED;
    uint32_t len = SignificantBytes(n);
    if (len == 0)
        len = 1;
    if (len > limit)
        return BN_OCTETS_TOO_SMALL;
    WriteBigEndian(n, len, out);
    *out_len = len;
    return BN_OK;
}

int BnToFixedOctets(const BigNumber *n, uint32_t len, uint32_t capacity, uint32_t *out_len, uint8_t *out)
{
    if (capacity < len || SignificantBytes(n) > len)
        return BN_FIXED_TOO_SMALL;
    WriteBigEndian(n, len, out);
    *out_len = len;
    return BN_OK;
}

int BnCompare(const BigNumber *a, const BigNumber *b)
{
    if (a->used != b->used)
        return a->used > b->used ? 1 : -1;
    for (int32_t i = a->used - 1; i >= 0; i--) {
        if (a->words[i] != b->words[i])
            return a->words[i] > b->words[i] ? 1 : -1;
    }
    return 0;
}

int BnAddSmall(uint32_t k, BigNumber *n)
{
    if (n->used == 0 && SetWord(0, n) != BN_OK)
        return BN_NO_MEMORY;
    uint32_t carry = k;
    for (int32_t i = 0; i < n->used && carry; i++) {
        n->words[i] += carry;
        carry = n->words[i] < carry;
    }
    if (carry) {
        if (n->capacity < n->used + 1 && BnGrow(n->used + 2, n) != BN_OK)
            return BN_NO_MEMORY;
        n->words[n->used++] = 1;
    }
    return BN_OK;
}

int BnSubtractSmall(uint32_t k, BigNumber *n)
{
    if (n->used == 0 || (n->used == 1 && n->words[0] < k))
        return BN_NEGATIVE;
    uint32_t borrow = k;
    for (int32_t i = 0; i < n->used && borrow; i++) {
        uint32_t w = n->words[i];
        n->words[i] = w - borrow;
        borrow = w < borrow;
    }
    Normalise(n);
    return BN_OK;
}

int BnSubtract(const BigNumber *m, BigNumber *r)
{
    if (m->used > r->used || BnCompare(r, m) < 0)
        return BN_NEGATIVE;
    uint32_t borrow = 0;
    for (int32_t i = 0; i < r->used; i++) {
        uint64_t sub = (uint64_t)(i < m->used ? m->words[i] : 0) + borrow;
        uint32_t w = r->words[i];
        r->words[i] = (uint32_t)(w - sub);
        borrow = (uint64_t)w < sub;
    }
    Normalise(r);
    return BN_OK;
}

void BnMultiplyAddRow(uint32_t w, const uint32_t *b, int32_t count, uint32_t *r)
{
    uint64_t carry = 0;
    for (int32_t j = 0; j < count; j++) {
        uint64_t t = (uint64_t)w * b[j] + r[j] + carry;
        r[j] = (uint32_t)t;
        carry = t >> 32;
    }
    for (int32_t j = count; carry; j++) {
        uint64_t t = (uint64_t)r[j] + carry;
        r[j] = (uint32_t)t;
        carry = t >> 32;
    }
}

int BnMultiply(const BigNumber *a, const BigNumber *b, BigNumber *r)
{
    BigNumber product;
    BnClear(&product);
    int32_t words = a->used + b->used;
    if (BnReserve(words, &product) != BN_OK)
        return BN_NO_MEMORY;
    MemFill(product.words, 0, (size_t)words * sizeof(uint32_t));
    for (int32_t i = 0; i < a->used; i++)
        BnMultiplyAddRow(a->words[i], b->words, b->used, product.words + i);
    product.used = words;
    Normalise(&product);
    /* r may be a or b: the product is built aside and then takes r's place. */
    BnDestroy(r);
    *r = product;
    return BN_OK;
}

int BnShiftLeftWords(int32_t k, BigNumber *n)
{
    if (k <= 0 || IsZero(n))
        return BN_OK;
    if (BnGrow(n->used + k, n) != BN_OK)
        return BN_NO_MEMORY;
    MemMove(n->words + k, n->words, (size_t)n->used * sizeof(uint32_t));
    MemFill(n->words, 0, (size_t)k * sizeof(uint32_t));
    n->used += k;
    return BN_OK;
}

int BnShiftLeftBits(int32_t s, BigNumber *n)
{
    if (s <= 0 || IsZero(n))
        return BN_OK;
    if (BnShiftLeftWords(s / 32, n) != BN_OK)
        return BN_NO_MEMORY;
    unsigned bits = (unsigned)s % 32;
    if (bits == 0)
        return BN_OK;
    uint32_t out = n->words[n->used - 1] >> (32 - bits);
    for (int32_t i = n->used - 1; i > 0; i--)
        n->words[i] = (n->words[i] << bits) | (n->words[i - 1] >> (32 - bits));
    n->words[0] <<= bits;
    if (out) {
        if (BnGrow(n->used + 1, n) != BN_OK)
            return BN_NO_MEMORY;
        n->words[n->used++] = out;
    }
    return BN_OK;
}

void BnShiftRightWords(int32_t k, BigNumber *n)
{
    if (k <= 0 || n->used == 0)
        return;
    if (k >= n->used) {
        n->words[0] = 0;
        n->used = 1;
        return;
    }
    MemMove(n->words, n->words + k, (size_t)(n->used - k) * sizeof(uint32_t));
    n->used -= k;
}

void BnShiftRightBits(int32_t s, BigNumber *n)
{
    if (s <= 0 || n->used == 0)
        return;
    BnShiftRightWords(s / 32, n);
    unsigned bits = (unsigned)s % 32;
    if (bits == 0)
        return;
    for (int32_t i = 0; i < n->used - 1; i++)
        n->words[i] = (n->words[i] >> bits) | (n->words[i + 1] << (32 - bits));
    n->words[n->used - 1] >>= bits;
    Normalise(n);
}

int BnLeadingZeros(const BigNumber *n)
{
    uint32_t top = n->used > 0 ? n->words[n->used - 1] : 0;
    return top == 0 ? 32 : __builtin_clz(top);
}

int32_t BnBitLength(const BigNumber *n)
{
    if (n->used == 0)
        return 0;
    int32_t bits = 32 * (n->used - 1) + (32 - BnLeadingZeros(n));
    return bits < 1 ? 1 : bits;
}

int BnShiftInWord(uint32_t w, BigNumber *r)
{
    if (IsZero(r))
        return SetWord(w, r);
    if (BnGrow(r->used + 1, r) != BN_OK)
        return BN_NO_MEMORY;
    MemMove(r->words + 1, r->words, (size_t)r->used * sizeof(uint32_t));
    r->words[0] = w;
    r->used++;
    return BN_OK;
}

/* r := r - T with T = q * m, q the estimate from r's top two words and m's top word,
 * lowered while T > r. r has one word more than m, and m's top bit is set. */
static int SubtractQuotientStep(const BigNumber *m, BigNumber *r)
{
    const uint32_t h = r->words[r->used - 1], l = r->words[r->used - 2], d = m->words[m->used - 1];
    uint32_t q = h >= d ? 0xFFFFFFFFu : (uint32_t)((((uint64_t)h << 32) | l) / d);
    BigNumber qn = {1, 1, &q}, t;
    BnClear(&t);
    int rc = BnMultiply(&qn, m, &t);
    while (rc == BN_OK && BnCompare(&t, r) > 0)
        rc = BnSubtract(m, &t);
    if (rc == BN_OK)
        rc = BnSubtract(&t, r);
    BnDestroy(&t);
    return rc;
}

int BnModReduce(BigNumber *a, BigNumber *m, BigNumber *r)
{
    if (BnCompare(a, m) < 0)
        return BnCopy(a, r);
    const int s = BnLeadingZeros(m);
    if (s == 32)
        return BN_DIVIDE_BY_ZERO;
    /* Normalise so that m's top bit is set; undone on every way out. */
    int rc = BnShiftLeftBits(s, m);
    const int m_shifted = rc == BN_OK;
    if (rc == BN_OK)
        rc = BnShiftLeftBits(s, a);
    const int a_shifted = rc == BN_OK;
    const int32_t n = a->used, k = m->used;
    if (rc == BN_OK)
        rc = BnCopy(a, r);
    if (rc == BN_OK) {
        if (k < n)
            BnShiftRightWords(n - k, r);
        else
            rc = BnSubtract(m, r);
    }
    for (int32_t i = n - k - 1; rc == BN_OK && i >= 0; i--) {
        if (BnCompare(r, m) >= 0)
            rc = BnSubtract(m, r);
        if (rc == BN_OK)
            rc = BnShiftInWord(a->words[i], r);
        if (rc == BN_OK && r->used > m->used)
            rc = SubtractQuotientStep(m, r);
    }
    BnShiftRightBits(s, r);
    if (a_shifted)
        BnShiftRightBits(s, a);
    if (m_shifted)
        BnShiftRightBits(s, m);
    if (rc == BN_OK && BnCompare(r, m) >= 0)
        rc = BnSubtract(m, r);
    return rc;
}
