/* The generator of FIPS 186: each 20-byte step outputs x = G(t, XKEY) and sets XKEY to
 * (1 + XKEY + x) mod 2^160. Seed material is hashed with SHA-1 into XKEY. */
#define _DEFAULT_SOURCE
#include "random.h"

#include <string.h>

#include "bignum.h"

/* t: the initial chaining values of FIPS 180-1, as FIPS 186 prescribes for the SHA-1 G. */
static const uint8_t g_t[20] = {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89, 0x98, 0xBA,
                                0xDC, 0xFE, 0x10, 0x32, 0x54, 0x76, 0xC3, 0xD2, 0xE1, 0xF0};

typedef struct RandomGenerator {
    uint32_t seed_pending;  /* set by an update, cleared by a generate */
    uint32_t countdown;     /* 2 after init; the first update after init never absorbs XKEY */
    uint32_t xkey_len;
    uint8_t xkey[20];
    Sha1Context sha;
    BigNumber q;            /* empty when no modulus was given */
    uint8_t *extra;
    uint32_t extra_len;
} RandomGenerator;

void GFunction(Sha1Context *ctx, const uint8_t t[20], const uint8_t *c, uint32_t b, uint8_t out[20])
{
    Sha1Init(ctx);
    ctx->count_low = b;
    memcpy(ctx->buffer, c, b);
    memset(ctx->buffer + b, 0, 64 - b);
    for (int i = 0; i < 5; i++)
        ctx->h[i] = ((uint32_t)t[4 * i] << 24) | ((uint32_t)t[4 * i + 1] << 16) | ((uint32_t)t[4 * i + 2] << 8) | t[4 * i + 3];
    ctx->compress(ctx->h, ctx->buffer, 1);
    PutWordsBigEndian(out, ctx->h, 5);
    explicit_bzero(ctx->buffer, sizeof ctx->buffer);
    Sha1Init(ctx);
}

static int TranslateIntegerCode(int code)
{
    switch (code) {
    case BN_OK:
        return MC_OK;
    case 256: case 1001:
        return MC_NO_MEMORY;
    case 263:
        return 7;
    case 268: case 505: case 1008:
        return MC_OUTPUT_SMALL;
    case 100: case 101: case 257: case 258: case 259: case 260: case 261: case 262: case 264: case 265:
    case 266: case 267: case 500: case 501: case 502: case 503: case 504: case 507: case 1002: case 1007:
    case 1009: case 1010: case 1011: case 1012: case 1200: case 1201: case 1202: case 1203:
        return MC_BAD_DATA;
    default:
        return code;
    }
}

static int RandomContextSize(uint32_t *size, const void *key_info, const void *params,
                             const AlgorithmMethod *method, ScratchArea *owner)
{
    *size = sizeof(RandomGenerator);
    return MC_OK;
}

static int RandomMethodInit(void *ctx, const void *key_info, const void *params, uint32_t hold_back,
                            const AlgorithmMethod *method, ScratchArea *owner, void *ctx_value)
{
    RandomGenerator *g = ctx;
    const RandomParams *p = params;
    BnClear(&g->q);
    g->extra = NULL;
    g->extra_len = 0;
    if (p != NULL && p->q_len > 0) {
        int code = TranslateIntegerCode(BnFromOctets(p->q, p->q_len, &g->q));
        if (code != MC_OK)
            return code;
    }
    if (p != NULL && p->extra_len > 0) {
        g->extra = MemAlloc(p->extra_len);
        if (g->extra == NULL)
            return MC_NO_MEMORY;
        memcpy(g->extra, p->extra, p->extra_len);
        g->extra_len = p->extra_len;
    }
    g->xkey_len = 20;
    memset(g->xkey, 0, sizeof g->xkey);
    g->countdown = 2;
    g->seed_pending = 0;
    Sha1Init(&g->sha);
    return MC_OK;
}

static int RandomSeed(void *ctx, const uint8_t *in, uint32_t len, void *ctx_value)
{
    RandomGenerator *g = ctx;
    if (g->countdown > 0)
        g->countdown--;
    if (g->countdown == 0 && !g->seed_pending)
        Sha1Update(&g->sha, g->xkey, g->xkey_len);
    Sha1Update(&g->sha, in, len);
    g->seed_pending = 1;
    return MC_OK;
}

/* buffer := (1 + buffer + x) mod 2^(8b), x added to the buffer's last 20 bytes. */
static void AddOnePlusX(uint8_t *buffer, uint32_t b, const uint8_t x[20])
{
    uint32_t carry = 1;
    for (uint32_t i = 0; i < b; i++) {
        uint32_t sum = buffer[b - 1 - i] + carry + (i < 20 ? x[19 - i] : 0);
        buffer[b - 1 - i] = (uint8_t)sum;
        carry = sum >> 8;
    }
}

/* out := A mod (q - 1) + 1, A the whole output read as one big-endian number. */
static int ReduceOutput(const BigNumber *q, uint8_t *out, uint32_t len)
{
    BigNumber a, q1, r;
    BnClear(&a);
    BnClear(&q1);
    BnClear(&r);
    uint32_t written = 0;
    int code = BnFromOctets(out, len, &a);
    if (code == BN_OK)
        code = BnCopy(q, &q1);
    if (code == BN_OK)
        code = BnSubtractSmall(1, &q1);
    if (code == BN_OK)
        code = BnModReduce(&a, &q1, &r);
    if (code == BN_OK)
        code = BnAddSmall(1, &r);
    if (code == BN_OK)
        code = BnToFixedOctets(&r, len, len, &written, out);
    BnDestroy(&a);
    BnDestroy(&q1);
    BnDestroy(&r);
    return code;
}

static int RandomMethodGenerate(void *ctx, uint8_t *out, uint32_t len, void *ctx_value)
{
    RandomGenerator *g = ctx;
    if (g->seed_pending) {
        g->seed_pending = 0;
        Sha1Final(&g->sha, g->xkey);
    }
    if (len == 0)
        return MC_OK;
    uint8_t *work = g->xkey;
    uint32_t b = g->xkey_len;
    if (g->extra != NULL) {
        for (int i = 0; i < 20; i++)
            g->extra[i] ^= g->xkey[i];
        work = g->extra;
        b = g->extra_len;
    }
    uint8_t x[20];
    for (uint32_t done = 0; done < len; done += 20) {
        GFunction(&g->sha, g_t, work, b, x);
        memcpy(out + done, x, len - done < 20 ? len - done : 20);
        AddOnePlusX(work, b, x);
    }
    explicit_bzero(x, sizeof x);
    if (g->q.used > 0)
        return ReduceOutput(&g->q, out, len);
    return MC_OK;
}

static void RandomCleanup(void *ptr)
{
    RandomGenerator *g = ptr;
    BnDestroy(&g->q);
    MemWipeFree(g->extra, g->extra_len);
    g->extra = NULL;
    g->extra_len = 0;
}

static void InstallRandomCleanup(ScratchBuffer *ctx)
{
    ctx->release = RandomCleanup;
}

static const MethodHandlers g_random_handlers = {
    .context_size = RandomContextSize,
    .init = RandomMethodInit,
    .seed = RandomSeed,
    .generate = RandomMethodGenerate,
    .install_cleanup = InstallRandomCleanup,
};

static Status AddRandomInfo(const InfoTypeRecord *type, AlgorithmObject *obj, const void *value)
{
    if (value == NULL)
        return AddInfo(&obj->core, type, NULL);
    const RandomParams *given = value;
    RandomParams *copy;
    void *q = NULL, *extra = NULL;
    Status st = TrackedCopy(&obj->core, (void **)&copy, given, sizeof *copy);
    if (st == ST_OK && given->q_len > 0)
        st = TrackedCopy(&obj->core, &q, given->q, given->q_len);
    if (st == ST_OK && given->extra_len > 0)
        st = TrackedCopy(&obj->core, &extra, given->extra, given->extra_len);
    if (st != ST_OK)
        return st;
    copy->q = q;
    copy->extra = extra;
    if ((given->extra_len >= 1 && given->extra_len <= 19) || given->extra_len > 64)
        return ST_OUT_OF_RANGE;
    return AddInfo(&obj->core, type, copy);
}

static const InfoTypeRecord g_random_info = {
    .add_info = AddRandomInfo,
    .make_instance = MakeMethodWrapper,
    .query = InfoQuery,
};

int RandomInfo(const InfoTypeRecord **record)
{
    *record = &g_random_info;
    return INFO_ALGORITHM;
}

const AlgorithmMethod RandomMethod = {&g_random_info, DIR_DECRYPT, NULL, &g_random_handlers};
