/* SHA-1 as FIPS 180-1 defines it. */
#define _DEFAULT_SOURCE
#include "sha1.h"

#include <pthread.h>
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define HAVE_X86 1
#endif

static const uint32_t g_sha1_initial[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

static inline uint32_t Rotl(uint32_t x, unsigned n)
{
    return (x << n) | (x >> (32 - n));
}

static inline uint32_t LoadBigEndian(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

void PutWordsBigEndian(uint8_t *out, const uint32_t *words, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        out[4 * i] = (uint8_t)(words[i] >> 24);
        out[4 * i + 1] = (uint8_t)(words[i] >> 16);
        out[4 * i + 2] = (uint8_t)(words[i] >> 8);
        out[4 * i + 3] = (uint8_t)words[i];
    }
}

/* The 80 steps, the message schedule kept as a rolling window of 16 words. */
#define W(t) (w[(t) & 15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
#define STEP(a, b, c, d, e, f, k, x)                    \
    do {                                                \
        e += Rotl(a, 5) + (f) + (k) + (x);              \
        b = Rotl(b, 30);                                \
    } while (0)
#define F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define F2(b, c, d) ((b) ^ (c) ^ (d))
#define F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

void Sha1CompressPortable(uint32_t h[5], const uint8_t *data, size_t blocks)
{
    uint32_t w[16];
    for (; blocks > 0; blocks--, data += 64) {
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 16; t++)
            w[t] = LoadBigEndian(data + 4 * t);
        /* Five steps rotate the roles of a..e back to where they started. */
        for (int t = 0; t < 15; t += 5) {
            STEP(a, b, c, d, e, F1(b, c, d), 0x5A827999u, w[t]);
            STEP(e, a, b, c, d, F1(a, b, c), 0x5A827999u, w[t + 1]);
            STEP(d, e, a, b, c, F1(e, a, b), 0x5A827999u, w[t + 2]);
            STEP(c, d, e, a, b, F1(d, e, a), 0x5A827999u, w[t + 3]);
            STEP(b, c, d, e, a, F1(c, d, e), 0x5A827999u, w[t + 4]);
        }
        STEP(a, b, c, d, e, F1(b, c, d), 0x5A827999u, w[15]);
        STEP(e, a, b, c, d, F1(a, b, c), 0x5A827999u, W(16));
        STEP(d, e, a, b, c, F1(e, a, b), 0x5A827999u, W(17));
        STEP(c, d, e, a, b, F1(d, e, a), 0x5A827999u, W(18));
        STEP(b, c, d, e, a, F1(c, d, e), 0x5A827999u, W(19));
        for (int t = 20; t < 40; t += 5) {
            STEP(a, b, c, d, e, F2(b, c, d), 0x6ED9EBA1u, W(t));
            STEP(e, a, b, c, d, F2(a, b, c), 0x6ED9EBA1u, W(t + 1));
            STEP(d, e, a, b, c, F2(e, a, b), 0x6ED9EBA1u, W(t + 2));
            STEP(c, d, e, a, b, F2(d, e, a), 0x6ED9EBA1u, W(t + 3));
            STEP(b, c, d, e, a, F2(c, d, e), 0x6ED9EBA1u, W(t + 4));
        }
        for (int t = 40; t < 60; t += 5) {
            STEP(a, b, c, d, e, F3(b, c, d), 0x8F1BBCDCu, W(t));
            STEP(e, a, b, c, d, F3(a, b, c), 0x8F1BBCDCu, W(t + 1));
            STEP(d, e, a, b, c, F3(e, a, b), 0x8F1BBCDCu, W(t + 2));
            STEP(c, d, e, a, b, F3(d, e, a), 0x8F1BBCDCu, W(t + 3));
            STEP(b, c, d, e, a, F3(c, d, e), 0x8F1BBCDCu, W(t + 4));
        }
        for (int t = 60; t < 80; t += 5) {
            STEP(a, b, c, d, e, F2(b, c, d), 0xCA62C1D6u, W(t));
            STEP(e, a, b, c, d, F2(a, b, c), 0xCA62C1D6u, W(t + 1));
            STEP(d, e, a, b, c, F2(e, a, b), 0xCA62C1D6u, W(t + 2));
            STEP(c, d, e, a, b, F2(d, e, a), 0xCA62C1D6u, W(t + 3));
            STEP(b, c, d, e, a, F2(c, d, e), 0xCA62C1D6u, W(t + 4));
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    explicit_bzero(w, sizeof w);
}

#ifdef HAVE_X86
/* The same compression on the processor's SHA extensions: four steps per instruction,
 * with a in the highest lane of abcd and e in the highest lane of its own register. */
#define SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

#define GROUP(g, f)                                                                             \
    do {                                                                                        \
        if ((g) >= 4)                                                                           \
            w[(g) & 3] = _mm_sha1msg2_epu32(                                                    \
                _mm_xor_si128(_mm_sha1msg1_epu32(w[(g) & 3], w[((g) + 1) & 3]), w[((g) + 2) & 3]), \
                w[((g) + 3) & 3]);                                                              \
        e = _mm_sha1nexte_epu32(prev, w[(g) & 3]);                                              \
        prev = abcd;                                                                            \
        abcd = _mm_sha1rnds4_epu32(abcd, e, f);                                                 \
    } while (0)

SHA_TARGET static void Sha1CompressShaNi(uint32_t h[5], const uint8_t *data, size_t blocks)
{
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)h), 0x1B);
    __m128i e0 = _mm_set_epi32((int)h[4], 0, 0, 0);
    for (; blocks > 0; blocks--, data += 64) {
        const __m128i abcd_start = abcd, e_start = e0;
        __m128i w[4], e, prev;
        for (int i = 0; i < 4; i++)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 16 * i)), reverse);
        e = _mm_add_epi32(e0, w[0]);
        prev = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
        GROUP(1, 0); GROUP(2, 0); GROUP(3, 0); GROUP(4, 0);
        GROUP(5, 1); GROUP(6, 1); GROUP(7, 1); GROUP(8, 1); GROUP(9, 1);
        GROUP(10, 2); GROUP(11, 2); GROUP(12, 2); GROUP(13, 2); GROUP(14, 2);
        GROUP(15, 3); GROUP(16, 3); GROUP(17, 3); GROUP(18, 3); GROUP(19, 3);
        e0 = _mm_sha1nexte_epu32(prev, e_start);
        abcd = _mm_add_epi32(abcd, abcd_start);
    }
    _mm_storeu_si128((__m128i *)h, _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = (uint32_t)_mm_extract_epi32(e0, 3);
}

static Sha1Compress g_hardware;
static pthread_once_t g_hardware_once = PTHREAD_ONCE_INIT;

static void DetectHardware(void)
{
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return;
    const int ssse3 = (ecx >> 9) & 1, sse41 = (ecx >> 19) & 1;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return;
    const int sha = (ebx >> 29) & 1;
    g_hardware = (ssse3 && sse41 && sha) ? Sha1CompressShaNi : NULL;
}

/* The processor is asked once: CPUID costs microseconds under a hypervisor, and every
 * generator step initialises a context twice. */
Sha1Compress Sha1CompressHardware(void)
{
    pthread_once(&g_hardware_once, DetectHardware);
    return g_hardware;
}
#else
Sha1Compress Sha1CompressHardware(void)
{
    return NULL;
}
#endif

void Sha1Init(Sha1Context *ctx)
{
    Sha1Compress hw = Sha1CompressHardware();
    ctx->compress = hw ? hw : Sha1CompressPortable;
    memcpy(ctx->h, g_sha1_initial, sizeof ctx->h);
    ctx->count_high = 0;
    ctx->count_low = 0;
}

void Sha1Update(Sha1Context *ctx, const uint8_t *data, size_t len)
{
    while (len > 0) {
        /* The count is 64 bits in two words; feed at most 2^31 bytes per round of this loop. */
        uint32_t chunk = len > 0x80000000u ? 0x80000000u : (uint32_t)len;
        uint32_t index = ctx->count_low & 63;
        uint32_t low = ctx->count_low + chunk;
        if (low < ctx->count_low)
            ctx->count_high++;
        ctx->count_low = low;
        len -= chunk;

        if (index > 0 && index + chunk >= 64) {
            uint32_t fill = 64 - index;
            memcpy(ctx->buffer + index, data, fill);
            ctx->compress(ctx->h, ctx->buffer, 1);
            data += fill;
            chunk -= fill;
            index = 0;
        }
        if (chunk >= 64) {
            ctx->compress(ctx->h, data, chunk / 64);
            data += chunk & ~63u;
            chunk &= 63;
        }
        if (chunk > 0)
            memcpy(ctx->buffer + index, data, chunk);
        data += chunk;
    }
}

void Sha1Final(Sha1Context *ctx, uint8_t digest[20])
{
    uint8_t pad[72] = {0x80};
    uint32_t p = 64 - (ctx->count_low & 63);
    if (p <= 8)
        p += 64;
    const uint32_t bits_high = (ctx->count_high << 3) | (ctx->count_low >> 29);
    const uint32_t bits_low = ctx->count_low << 3;
    PutWordsBigEndian(pad + p - 8, &bits_high, 1);
    PutWordsBigEndian(pad + p - 4, &bits_low, 1);
    Sha1Update(ctx, pad, p);
    PutWordsBigEndian(digest, ctx->h, 5);
    explicit_bzero(ctx->buffer, sizeof ctx->buffer);
    Sha1Init(ctx);
}
