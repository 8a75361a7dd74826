/* DES as FIPS 46-3 defines it: bit 1 of the standard is the most significant bit of byte 0.
 * The round function looks up eight tables that combine each S-box with P, built once from
 * the standard's tables; the halves are kept rotated left by one bit through the rounds so that
 * the expansion E becomes two rotations and a byte-wise mask. */
#include "des.h"

#include <pthread.h>

static const uint8_t g_pc1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

static const uint8_t g_pc2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

static const uint8_t g_shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

static const uint8_t g_p[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10, 2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25,
};

static const uint8_t g_sbox[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

/* g_sp[i][x]: P applied to S-box i's output for the 6-bit input x, rotated left by one bit. */
static uint32_t g_sp[8][64];
static pthread_once_t g_sp_once = PTHREAD_ONCE_INIT;

static inline uint32_t Rotl(uint32_t x, unsigned n)
{
    return (x << n) | (x >> (32 - n));
}

static inline uint32_t Rotr(uint32_t x, unsigned n)
{
    return (x >> n) | (x << (32 - n));
}

/* Output bit j (1 = most significant of out_bits) is input bit table[j - 1] (1 = most significant of in_bits). */
static uint64_t Permute(uint64_t in, unsigned in_bits, const uint8_t *table, unsigned out_bits)
{
    uint64_t out = 0;
    for (unsigned j = 0; j < out_bits; j++)
        out = (out << 1) | ((in >> (in_bits - table[j])) & 1);
    return out;
}

static void BuildSpTables(void)
{
    for (unsigned i = 0; i < 8; i++) {
        for (unsigned x = 0; x < 64; x++) {
            unsigned row = ((x >> 4) & 2) | (x & 1), col = (x >> 1) & 15;
            uint32_t s = (uint32_t)g_sbox[i][row][col] << (28 - 4 * i);
            g_sp[i][x] = Rotl((uint32_t)Permute(s, 32, g_p, 32), 1);
        }
    }
}

static uint64_t LoadBigEndian64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v = (v << 8) | p[i];
    return v;
}

static void BuildSchedule(uint32_t *schedule, const uint8_t key[8], int decrypt)
{
    pthread_once(&g_sp_once, BuildSpTables);
    const uint64_t cd = Permute(LoadBigEndian64(key), 64, g_pc1, 56);
    uint32_t c = (uint32_t)(cd >> 28), d = (uint32_t)(cd & 0xFFFFFFF);
    for (int round = 0; round < 16; round++) {
        for (int n = 0; n < g_shifts[round]; n++) {
            c = ((c << 1) | (c >> 27)) & 0xFFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0xFFFFFFF;
        }
        const uint64_t k = Permute(((uint64_t)c << 28) | d, 56, g_pc2, 48);
        uint32_t group[8];
        for (int i = 0; i < 8; i++)
            group[i] = (uint32_t)(k >> (42 - 6 * i)) & 63;
        const int slot = decrypt ? 15 - round : round;
        /* Word 0 meets the groups of S-boxes 1, 3, 5, 7, word 1 those of 2, 4, 6, 8. */
        schedule[2 * slot] = group[0] << 24 | group[2] << 16 | group[4] << 8 | group[6];
        schedule[2 * slot + 1] = group[1] << 24 | group[3] << 16 | group[5] << 8 | group[7];
    }
}

void DesEncryptSchedule(uint32_t *schedule, const uint8_t key[8])
{
    BuildSchedule(schedule, key, 0);
}

void DesDecryptSchedule(uint32_t *schedule, const uint8_t key[8])
{
    BuildSchedule(schedule, key, 1);
}

static inline uint32_t F(uint32_t r, const uint32_t *k)
{
    uint32_t work = Rotr(r, 4) ^ k[0];
    uint32_t f = g_sp[6][work & 63] ^ g_sp[4][(work >> 8) & 63] ^ g_sp[2][(work >> 16) & 63] ^ g_sp[0][(work >> 24) & 63];
    work = r ^ k[1];
    f ^= g_sp[7][work & 63] ^ g_sp[5][(work >> 8) & 63] ^ g_sp[3][(work >> 16) & 63] ^ g_sp[1][(work >> 24) & 63];
    return f;
}

static void Rounds(uint32_t *left, uint32_t *right, const uint32_t *k)
{
    uint32_t l = *left, r = *right;
    for (int round = 0; round < 16; round += 2) {
        l ^= F(r, k + 2 * round);
        r ^= F(l, k + 2 * round + 2);
    }
    *left = l;
    *right = r;
}

/* The initial permutation as masked swaps between the halves; leaves both rotated left by one. */
static void InitialPermutation(uint32_t *left, uint32_t *right)
{
    uint32_t l = *left, r = *right, work;
    work = ((l >> 4) ^ r) & 0x0F0F0F0Fu; r ^= work; l ^= work << 4;
    work = ((l >> 16) ^ r) & 0x0000FFFFu; r ^= work; l ^= work << 16;
    work = ((r >> 2) ^ l) & 0x33333333u; l ^= work; r ^= work << 2;
    work = ((r >> 8) ^ l) & 0x00FF00FFu; l ^= work; r ^= work << 8;
    r = Rotl(r, 1);
    work = (l ^ r) & 0xAAAAAAAAu; l ^= work; r ^= work;
    l = Rotl(l, 1);
    *left = l;
    *right = r;
}

/* The inverse of the above, on the halves in output order. */
static void FinalPermutation(uint32_t *left, uint32_t *right)
{
    uint32_t l = *left, r = *right, work;
    l = Rotr(l, 1);
    work = (l ^ r) & 0xAAAAAAAAu; l ^= work; r ^= work;
    r = Rotr(r, 1);
    work = ((r >> 8) ^ l) & 0x00FF00FFu; l ^= work; r ^= work << 8;
    work = ((r >> 2) ^ l) & 0x33333333u; l ^= work; r ^= work << 2;
    work = ((l >> 16) ^ r) & 0x0000FFFFu; r ^= work; l ^= work << 16;
    work = ((l >> 4) ^ r) & 0x0F0F0F0Fu; r ^= work; l ^= work << 4;
    *left = l;
    *right = r;
}

static uint32_t Load32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static void Store32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static void Crypt(const uint32_t *schedules, int passes, uint8_t *out, const uint8_t *in)
{
    uint32_t l = Load32(in), r = Load32(in + 4);
    InitialPermutation(&l, &r);
    for (int pass = 0; pass < passes; pass++) {
        Rounds(&l, &r, schedules + DES_SCHEDULE_WORDS * pass);
        /* One pass ends with the halves swapped, which the next pass's start undoes. */
        uint32_t t = l;
        l = r;
        r = t;
    }
    FinalPermutation(&l, &r);
    Store32(out, l);
    Store32(out + 4, r);
}

void DesBlock(const uint32_t *schedule, uint8_t *out, const uint8_t *in)
{
    Crypt(schedule, 1, out, in);
}

void TripleDesBlock(const uint32_t *schedules, uint8_t *out, const uint8_t *in)
{
    Crypt(schedules, 3, out, in);
}
