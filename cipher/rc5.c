/* RC5-32 as Rivest's definition and RFC 2040 give it. */
#define _DEFAULT_SOURCE
#include "rc5.h"

#include <string.h>

enum { RC5_P32 = 0xB7E15163u, RC5_Q32 = 0x9E3779B9u, RC5_MAX_KEY = 255, RC5_MAX_ROUNDS = 255 };

static inline uint32_t Rotl(uint32_t x, uint32_t n)
{
    n &= 31;
    return n ? (x << n) | (x >> (32 - n)) : x;
}

static inline uint32_t Rotr(uint32_t x, uint32_t n)
{
    n &= 31;
    return n ? (x >> n) | (x << (32 - n)) : x;
}

static inline uint32_t LoadLittleEndian(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline void StoreLittleEndian(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

int Rc5KeySchedule(uint32_t *schedule, const KeyItem *key, uint32_t rounds)
{
    schedule[0] = rounds;
    if (key->len > RC5_MAX_KEY || rounds > RC5_MAX_ROUNDS)
        return MC_OUT_OF_RANGE;
    uint32_t *s = schedule + 1;
    uint32_t l[64] = {0};
    const uint32_t b = key->len;
    const uint32_t c = (b + 3) / 4;
    const uint32_t words = c ? c : 1; /* an empty key works on the single word L[0] = 0 */
    for (uint32_t i = 0; i < b; i++)
        l[i / 4] += (uint32_t)key->bytes[i] << (8 * (i % 4));

    const uint32_t t = 2 * rounds + 2;
    s[0] = RC5_P32;
    for (uint32_t i = 1; i < t; i++)
        s[i] = s[i - 1] + RC5_Q32;

    uint32_t a = 0, bb = 0, i = 0, j = 0;
    const uint32_t steps = 3 * (t > words ? t : words);
    for (uint32_t k = 0; k < steps; k++) {
        a = s[i] = Rotl(s[i] + a + bb, 3);
        bb = l[j] = Rotl(l[j] + a + bb, a + bb);
        i = i + 1 == t ? 0 : i + 1;
        j = j + 1 == words ? 0 : j + 1;
    }
    explicit_bzero(l, sizeof l);
    return MC_OK;
}

void Rc5EncryptBlock(const uint32_t *schedule, uint8_t *out, const uint8_t *in)
{
    const uint32_t rounds = schedule[0];
    const uint32_t *s = schedule + 1;
    uint32_t a = LoadLittleEndian(in) + s[0];
    uint32_t b = LoadLittleEndian(in + 4) + s[1];
    uint32_t k = 1;
    if (rounds & 1) {
        a = Rotl(a ^ b, b) + s[2];
        b = Rotl(b ^ a, a) + s[3];
        k = 2;
    }
    /* Two rounds a turn: the loop costs less than the rotations it carries. */
    for (; k < rounds; k += 2) {
        a = Rotl(a ^ b, b) + s[2 * k];
        b = Rotl(b ^ a, a) + s[2 * k + 1];
        a = Rotl(a ^ b, b) + s[2 * k + 2];
        b = Rotl(b ^ a, a) + s[2 * k + 3];
    }
    StoreLittleEndian(out, a);
    StoreLittleEndian(out + 4, b);
}

void Rc5DecryptBlock(const uint32_t *schedule, uint8_t *out, const uint8_t *in)
{
    const uint32_t rounds = schedule[0];
    const uint32_t *s = schedule + 1;
    uint32_t a = LoadLittleEndian(in);
    uint32_t b = LoadLittleEndian(in + 4);
    uint32_t k = rounds;
    for (; k >= 2; k -= 2) {
        b = Rotr(b - s[2 * k + 1], a) ^ a;
        a = Rotr(a - s[2 * k], b) ^ b;
        b = Rotr(b - s[2 * k - 1], a) ^ a;
        a = Rotr(a - s[2 * k - 2], b) ^ b;
    }
    if (k == 1) {
        b = Rotr(b - s[3], a) ^ a;
        a = Rotr(a - s[2], b) ^ b;
    }
    StoreLittleEndian(out, a - s[0]);
    StoreLittleEndian(out + 4, b - s[1]);
}
