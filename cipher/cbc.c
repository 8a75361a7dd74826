/* CBC with PKCS#5 padding in three layers: per cipher a handler table that sizes and keys the
 * working context; the CBC engine, which chains blocks and holds back partial ones; the padding
 * instance, which adds the pad when encrypting and checks and strips it when decrypting. */
#define _DEFAULT_SOURCE
#include "cbc.h"

#include <stddef.h>
#include <string.h>

#include "des.h"
#include "rc2.h"
#include "rc5.h"

typedef void (*BlockFunction)(const uint32_t *schedule, uint8_t *out, const uint8_t *in);

/* The working memory of a bound method. */
typedef struct CbcContext {
    uint8_t iv[8];        /* what the chaining restarts from */
    uint8_t chain[8];
    uint8_t held[16];     /* room for two blocks */
    uint32_t held_count;
    uint32_t hold_back;   /* decryption only */
    uint32_t schedule[];  /* the cipher's key schedule */
} CbcContext;

/* ---- the CBC engine ---- */

static inline void Xor8(uint8_t *dst, const uint8_t *a, const uint8_t *b)
{
    uint32_t x[2], y[2];
    memcpy(x, a, 8);
    memcpy(y, b, 8);
    x[0] ^= y[0];
    x[1] ^= y[1];
    memcpy(dst, x, 8);
}

static void CbcInit(CbcContext *ctx, const uint8_t *iv, uint32_t hold_back)
{
    memcpy(ctx->iv, iv, 8);
    memcpy(ctx->chain, iv, 8);
    ctx->held_count = 0;
    ctx->hold_back = hold_back;
}

static void CbcReset(CbcContext *ctx)
{
    memcpy(ctx->chain, ctx->iv, 8);
    ctx->held_count = 0;
}

static int CbcEncryptUpdate(CbcContext *ctx, BlockFunction encrypt, uint8_t *out, uint32_t *out_len,
                            uint32_t limit, const uint8_t *in, uint32_t n)
{
    const uint64_t total = (uint64_t)ctx->held_count + n;
    const uint64_t produced = total & ~(uint64_t)7;
    *out_len = (uint32_t)produced;
    if (produced > limit)
        return MC_OUTPUT_SMALL;
    if (total < 8) {
        memcpy(ctx->held + ctx->held_count, in, n);
        ctx->held_count += n;
        return MC_OK;
    }
    uint8_t block[8];
    const uint32_t fill = 8 - ctx->held_count;
    memcpy(ctx->held + ctx->held_count, in, fill);
    in += fill;
    n -= fill;
    Xor8(block, ctx->held, ctx->chain);
    encrypt(ctx->schedule, ctx->chain, block);
    memcpy(out, ctx->chain, 8);
    out += 8;
    for (; n >= 8; n -= 8, in += 8, out += 8) {
        Xor8(block, in, ctx->chain);
        encrypt(ctx->schedule, ctx->chain, block);
        memcpy(out, ctx->chain, 8);
    }
    memcpy(ctx->held, in, n);
    ctx->held_count = n;
    return MC_OK;
}

static int CbcEncryptFinal(CbcContext *ctx)
{
    const int code = ctx->held_count != 0 ? MC_BAD_LENGTH : MC_OK;
    CbcReset(ctx);
    return code;
}

/* P := D(C) XOR chaining value; the chaining value becomes C. Out may be C. */
static void DecryptChained(CbcContext *ctx, BlockFunction decrypt, uint8_t *out, const uint8_t *c)
{
    uint8_t cipher[8], plain[8];
    memcpy(cipher, c, 8);
    decrypt(ctx->schedule, plain, cipher);
    Xor8(out, plain, ctx->chain);
    memcpy(ctx->chain, cipher, 8);
}

static int CbcDecryptUpdate(CbcContext *ctx, BlockFunction decrypt, uint8_t *out, uint32_t *out_len,
                            uint32_t limit, const uint8_t *in, uint32_t n)
{
    static const uint32_t hold_back_bytes[3] = {0, 1, 9};
    if (ctx->hold_back > 2) {
        *out_len = 0;
        return MC_BAD_HOLD_BACK;
    }
    const uint32_t h = hold_back_bytes[ctx->hold_back];
    const uint64_t total = (uint64_t)ctx->held_count + n;
    const uint64_t produced = total >= h ? (total - h) & ~(uint64_t)7 : 0;
    if (produced > limit) {
        *out_len = 0;
        return MC_OUTPUT_SMALL;
    }
    *out_len = (uint32_t)produced;
    if (n == 0)
        return MC_OK;
    while (ctx->held_count > 0 && (uint64_t)ctx->held_count + n > h + 7) {
        if (ctx->held_count < 8) {
            const uint32_t take = 8 - ctx->held_count;
            memcpy(ctx->held + ctx->held_count, in, take);
            in += take;
            n -= take;
            ctx->held_count = 8;
        }
        DecryptChained(ctx, decrypt, out, ctx->held);
        out += 8;
        memmove(ctx->held, ctx->held + 8, 8);
        ctx->held_count -= 8;
    }
    for (; n > h + 7; n -= 8, in += 8, out += 8)
        DecryptChained(ctx, decrypt, out, in);
    memcpy(ctx->held + ctx->held_count, in, n);
    ctx->held_count += n;
    return MC_OK;
}

static int CbcDecryptFinal(CbcContext *ctx, BlockFunction decrypt, uint8_t *out, uint32_t *out_len, uint32_t limit)
{
    int code = MC_OK;
    *out_len = 0;
    if (ctx->held_count == 0) {
        code = MC_OK;
    } else if (ctx->held_count > limit) {
        code = MC_OUTPUT_SMALL;
    } else if (ctx->held_count == 8 || ctx->held_count == 16) {
        *out_len = ctx->held_count;
        for (uint32_t i = 0; i < ctx->held_count; i += 8)
            DecryptChained(ctx, decrypt, out + i, ctx->held + i);
    } else {
        code = MC_BAD_LENGTH;
    }
    CbcReset(ctx);
    return code;
}

/* ---- per-cipher handler tables ---- */

static int EncryptFinalHandler(void *ctx, uint8_t *out, uint32_t *out_len, uint32_t limit, void *ctx_value)
{
    *out_len = 0;
    return CbcEncryptFinal(ctx);
}

static int OutputSize(uint32_t *size, uint32_t n)
{
    *size = (n + 7) & ~7u;
    return MC_OK;
}

static int BlockSize(uint32_t *size)
{
    *size = 8;
    return MC_OK;
}

static uint32_t ContextBytes(uint32_t schedule_words)
{
    return (uint32_t)sizeof(CbcContext) + schedule_words * (uint32_t)sizeof(uint32_t);
}

#define CBC_DATA_HANDLERS(name, encrypt_block, decrypt_block)                                              \
    static int name##EncryptUpdate(void *ctx, uint8_t *out, uint32_t *out_len, uint32_t limit,             \
                                   const uint8_t *in, uint32_t n, void *ctx_value)                         \
    {                                                                                                       \
        return CbcEncryptUpdate(ctx, encrypt_block, out, out_len, limit, in, n);                           \
    }                                                                                                       \
    static int name##DecryptUpdate(void *ctx, uint8_t *out, uint32_t *out_len, uint32_t limit,             \
                                   const uint8_t *in, uint32_t n, void *ctx_value)                         \
    {                                                                                                       \
        return CbcDecryptUpdate(ctx, decrypt_block, out, out_len, limit, in, n);                           \
    }                                                                                                       \
    static int name##DecryptFinal(void *ctx, uint8_t *out, uint32_t *out_len, uint32_t limit, void *ctx_value) \
    {                                                                                                       \
        return CbcDecryptFinal(ctx, decrypt_block, out, out_len, limit);                                   \
    }

#define CBC_METHOD_TABLES(name, size_fn, encrypt_init, decrypt_init)                                        \
    static const MethodHandlers name##EncryptHandlers = {                                                   \
        .context_size = size_fn, .init = encrypt_init, .update = name##EncryptUpdate,                      \
        .final = EncryptFinalHandler, .output_size = OutputSize, .block_size = BlockSize};                 \
    static const MethodHandlers name##DecryptHandlers = {                                                   \
        .context_size = size_fn, .init = decrypt_init, .update = name##DecryptUpdate,                      \
        .final = name##DecryptFinal, .output_size = OutputSize, .block_size = BlockSize};

/* RC5 */

static int Rc5ContextSize(uint32_t *size, const void *key_info, const void *params,
                          const AlgorithmMethod *method, ScratchArea *owner)
{
    const Rc5Params *p = params;
    if (p->rounds > 255)
        return MC_OUT_OF_RANGE;
    *size = ContextBytes(Rc5ScheduleWords(p->rounds));
    return MC_OK;
}

static int Rc5Init(void *ctx, const void *key_info, const void *params, uint32_t hold_back,
                   const AlgorithmMethod *method, ScratchArea *owner, void *ctx_value)
{
    CbcContext *c = ctx;
    const Rc5Params *p = params;
    const int code = Rc5KeySchedule(c->schedule, key_info, p->rounds);
    if (code == MC_OK)
        CbcInit(c, p->iv, hold_back);
    return code;
}

CBC_DATA_HANDLERS(Rc5, Rc5EncryptBlock, Rc5DecryptBlock)
CBC_METHOD_TABLES(Rc5, Rc5ContextSize, Rc5Init, Rc5Init)

/* RC2 */

static int Rc2ContextSize(uint32_t *size, const void *key_info, const void *params,
                          const AlgorithmMethod *method, ScratchArea *owner)
{
    const Rc2Params *p = params;
    if (p->effective_bits == 0 || p->effective_bits > 1024)
        return MC_OUT_OF_RANGE;
    *size = ContextBytes(RC2_SCHEDULE_WORDS);
    return MC_OK;
}

static int Rc2Init(void *ctx, const void *key_info, const void *params, uint32_t hold_back,
                   const AlgorithmMethod *method, ScratchArea *owner, void *ctx_value)
{
    CbcContext *c = ctx;
    const Rc2Params *p = params;
    const int code = Rc2KeyExpand(c->schedule, key_info, p->effective_bits);
    if (code == MC_OK)
        CbcInit(c, p->iv, hold_back);
    return code;
}

CBC_DATA_HANDLERS(Rc2, Rc2EncryptBlock, Rc2DecryptBlock)
CBC_METHOD_TABLES(Rc2, Rc2ContextSize, Rc2Init, Rc2Init)

/* DES: the key info is a pointer to the 8 key bytes, the parameters the IV. */

static int DesContextSize(uint32_t *size, const void *key_info, const void *params,
                          const AlgorithmMethod *method, ScratchArea *owner)
{
    *size = ContextBytes(DES_SCHEDULE_WORDS);
    return MC_OK;
}

static int DesEncryptInit(void *ctx, const void *key_info, const void *params, uint32_t hold_back,
                          const AlgorithmMethod *method, ScratchArea *owner, void *ctx_value)
{
    CbcContext *c = ctx;
    DesEncryptSchedule(c->schedule, key_info);
    CbcInit(c, params, hold_back);
    return MC_OK;
}

static int DesDecryptInit(void *ctx, const void *key_info, const void *params, uint32_t hold_back,
                          const AlgorithmMethod *method, ScratchArea *owner, void *ctx_value)
{
    CbcContext *c = ctx;
    DesDecryptSchedule(c->schedule, key_info);
    CbcInit(c, params, hold_back);
    return MC_OK;
}

CBC_DATA_HANDLERS(Des, DesBlock, DesBlock)
CBC_METHOD_TABLES(Des, DesContextSize, DesEncryptInit, DesDecryptInit)

/* Triple-DES: K1 is key bytes 0 to 7, K2 8 to 15, K3 16 to 23. */

static int TripleDesContextSize(uint32_t *size, const void *key_info, const void *params,
                                const AlgorithmMethod *method, ScratchArea *owner)
{
    *size = ContextBytes(3 * DES_SCHEDULE_WORDS);
    return MC_OK;
}

static int TripleDesEncryptInit(void *ctx, const void *key_info, const void *params, uint32_t hold_back,
                                const AlgorithmMethod *method, ScratchArea *owner, void *ctx_value)
{
    CbcContext *c = ctx;
    const uint8_t *k = key_info;
    DesEncryptSchedule(c->schedule, k);
    DesDecryptSchedule(c->schedule + DES_SCHEDULE_WORDS, k + 8);
    DesEncryptSchedule(c->schedule + 2 * DES_SCHEDULE_WORDS, k + 16);
    CbcInit(c, params, hold_back);
    return MC_OK;
}

static int TripleDesDecryptInit(void *ctx, const void *key_info, const void *params, uint32_t hold_back,
                                const AlgorithmMethod *method, ScratchArea *owner, void *ctx_value)
{
    CbcContext *c = ctx;
    const uint8_t *k = key_info;
    DesDecryptSchedule(c->schedule, k + 16);
    DesEncryptSchedule(c->schedule + DES_SCHEDULE_WORDS, k + 8);
    DesDecryptSchedule(c->schedule + 2 * DES_SCHEDULE_WORDS, k);
    CbcInit(c, params, hold_back);
    return MC_OK;
}

CBC_DATA_HANDLERS(TripleDes, TripleDesBlock, TripleDesBlock)
CBC_METHOD_TABLES(TripleDes, TripleDesContextSize, TripleDesEncryptInit, TripleDesDecryptInit)

/* ---- DES key types ---- */

static Status DesKeyConvert(const void **out, KeyObject *key, uint32_t len)
{
    void *value;
    if (FindInfo(&key->core, &KeyBytesInfoRecord, &value) != ST_OK)
        return ST_KEY_UNDERIVABLE;
    const KeyItem *item = value;
    if (item->len != len)
        return ST_KEY_UNDERIVABLE;
    *out = item->bytes;
    return ST_OK;
}

/* Copies the bytes into the key object and records them both as key bytes and as this type. */
static Status DesKeyAdd(KeyObject *key, const void *value, uint32_t len, const InfoTypeRecord *type)
{
    void *copy;
    KeyItem *item;
    Status st = TrackedCopy(&key->core, &copy, value, len);
    if (st == ST_OK)
        st = TrackedAlloc(&key->core, (void **)&item, sizeof *item);
    if (st != ST_OK)
        return st;
    item->bytes = copy;
    item->len = len;
    st = AddInfo(&key->core, &KeyBytesInfoRecord, item);
    if (st == ST_OK)
        st = AddInfo(&key->core, type, copy);
    return st;
}

static Status DesKey8Convert(const void **out, KeyObject *key)
{
    return DesKeyConvert(out, key, 8);
}

static Status DesKey24Convert(const void **out, KeyObject *key)
{
    return DesKeyConvert(out, key, 24);
}

static Status DesKey8Add(KeyObject *key, const void *value)
{
    return DesKeyAdd(key, value, 8, &DesKey8InfoRecord);
}

static Status DesKey24Add(KeyObject *key, const void *value)
{
    return DesKeyAdd(key, value, 24, &DesKey24InfoRecord);
}

const InfoTypeRecord DesKey8InfoRecord = {.add_key_info = DesKey8Add, .convert = DesKey8Convert};
const InfoTypeRecord DesKey24InfoRecord = {.add_key_info = DesKey24Add, .convert = DesKey24Convert};

/* ---- the instances ---- */

enum { PARAMS_IV = 1, PARAMS_RC2 = 2, PARAMS_RC5 = 3 };

typedef struct CbcCipher {
    MethodInstance base;
    BindingRecord binding;
    ScratchBuffer context;
    uint32_t hold_back;              /* 0 plain, 1 padded */
    AlgorithmObject *pending_owner;  /* the object while a new IV waits to be applied */
    uint8_t new_iv[8];
    const InfoTypeRecord *readd_type;
    uint32_t param_kind;
    uint32_t running;                /* padded: the input length so far, modulo 8 */
} CbcCipher;

/* An info type of this module: the record and what its instances are made of. */
typedef struct CbcInfoType {
    InfoTypeRecord record;           /* first, so that the record's address is the type's */
    const InfoTypeRecord *raw_kind;
    uint32_t padded;
    uint32_t param_kind;
} CbcInfoType;

static const InstanceHandlerTable g_plain_table;
static const InstanceHandlerTable g_pad_table;

static CbcCipher *AsCipher(BindingRecord *binding)
{
    return (CbcCipher *)((char *)binding - offsetof(CbcCipher, binding));
}

static Status BindCbcMethod(BindingRecord *binding, const void *key_info, uint32_t hold_back,
                            const AlgorithmMethod *method, ScratchArea *owner, void *ctx_value)
{
    CbcCipher *c = AsCipher(binding);
    const MethodHandlers *h = method->handlers;
    if (binding->params == NULL)
        return ST_NO_INSTANCE;
    uint32_t size = 0;
    int code = h->context_size(&size, key_info, binding->params, method, owner);
    if (code != MC_OK)
        return MapMethodStatus(code);
    Status st = ScratchResize(&c->context, size);
    if (st != ST_OK)
        return st;
    if (h->install_cleanup)
        h->install_cleanup(&c->context);
    return MapMethodStatus(h->init(c->context.ptr, key_info, binding->params, hold_back, method, owner, ctx_value));
}

/* Re-adds the parameters with the new IV in place of the old one. */
static Status RebuildParams(CbcCipher *c)
{
    AlgorithmObject *obj = c->pending_owner;
    Rc2Params rc2;
    Rc5Params rc5;
    const void *value = c->new_iv;
    if (c->param_kind == PARAMS_RC2) {
        rc2 = *(const Rc2Params *)c->binding.params;
        rc2.iv = c->new_iv;
        value = &rc2;
    } else if (c->param_kind == PARAMS_RC5) {
        rc5 = *(const Rc5Params *)c->binding.params;
        rc5.iv = c->new_iv;
        value = &rc5;
    }
    ResetInfos(&obj->core);
    c->binding.params = NULL;
    c->pending_owner = NULL;
    Status st = c->readd_type->add_info(c->readd_type, obj, value);
    if (st == ST_OK)
        st = FindInfo(&obj->core, c->readd_type, &c->binding.params);
    return st;
}

static Status ApplyPendingIvBeforeInit(CbcCipher *c)
{
    return c->pending_owner ? RebuildParams(c) : ST_OK;
}

static Status CipherInit(MethodInstance *inst, KeyObject *key, MethodList list, void *ctx_value, uint32_t direction)
{
    CbcCipher *c = (CbcCipher *)inst;
    Status st = ApplyPendingIvBeforeInit(c);
    if (st != ST_OK)
        return st;
    return FindMethod(inst, &c->binding, direction, key, c->hold_back, list, ctx_value);
}

static Status PlainEncryptInit(MethodInstance *inst, KeyObject *key, MethodList list, void *ctx_value)
{
    return CipherInit(inst, key, list, ctx_value, DIR_ENCRYPT);
}

static Status PlainDecryptInit(MethodInstance *inst, KeyObject *key, MethodList list, void *ctx_value)
{
    return CipherInit(inst, key, list, ctx_value, DIR_DECRYPT);
}

static Status PadEncryptInit(MethodInstance *inst, KeyObject *key, MethodList list, void *ctx_value)
{
    ((CbcCipher *)inst)->running = 0;
    return CipherInit(inst, key, list, ctx_value, DIR_ENCRYPT);
}

static void CipherDestroy(MethodInstance *inst)
{
    ScratchRelease(&((CbcCipher *)inst)->context);
}

static Status CipherBlockSize(MethodInstance *inst, uint32_t *size)
{
    CbcCipher *c = (CbcCipher *)inst;
    if (c->binding.bound == NULL)
        return ST_NO_INSTANCE;
    if (size == NULL)
        return ST_WRONG_KIND;
    return MapMethodStatus(c->binding.bound->block_size(size));
}

static Status CipherUpdate(MethodInstance *inst, uint8_t *out, uint32_t *out_len, uint32_t limit,
                           const uint8_t *in, uint32_t in_len, AlgorithmObject *random, void *ctx_value)
{
    CbcCipher *c = (CbcCipher *)inst;
    if (c->binding.bound == NULL)
        return ST_NO_INSTANCE;
    return MapMethodStatus(c->binding.bound->update(c->context.ptr, out, out_len, limit, in, in_len, ctx_value));
}

static Status PadEncryptUpdate(MethodInstance *inst, uint8_t *out, uint32_t *out_len, uint32_t limit,
                               const uint8_t *in, uint32_t in_len, AlgorithmObject *random, void *ctx_value)
{
    CbcCipher *c = (CbcCipher *)inst;
    Status st = CipherUpdate(inst, out, out_len, limit, in, in_len, random, ctx_value);
    /* Counted only when consumed: a refused update may be repeated without spoiling the pad. */
    if (st == ST_OK)
        c->running = (c->running + in_len) % 8;
    return st;
}

/* The final of the plain instance: a pending IV becomes the one the final's reset restarts
 * from, and once the final has succeeded the parameters are rebuilt around it. */
static Status CipherFinal(MethodInstance *inst, uint8_t *out, uint32_t *out_len, uint32_t limit,
                          AlgorithmObject *random, void *ctx_value)
{
    CbcCipher *c = (CbcCipher *)inst;
    if (c->binding.bound == NULL)
        return ST_NO_INSTANCE;
    if (c->pending_owner)
        memcpy(((CbcContext *)c->context.ptr)->iv, c->new_iv, 8);
    Status st = MapMethodStatus(c->binding.bound->final(c->context.ptr, out, out_len, limit, ctx_value));
    if (st == ST_OK && c->pending_owner)
        st = RebuildParams(c);
    return st;
}

static Status PadEncryptFinal(MethodInstance *inst, uint8_t *out, uint32_t *out_len, uint32_t limit,
                              AlgorithmObject *random, void *ctx_value)
{
    CbcCipher *c = (CbcCipher *)inst;
    if (c->binding.bound == NULL)
        return ST_NO_INSTANCE;
    const uint8_t p = (uint8_t)(8 - c->running);
    uint8_t pad[8];
    memset(pad, p, sizeof pad);
    Status st = MapMethodStatus(c->binding.bound->update(c->context.ptr, out, out_len, limit, pad, p, ctx_value));
    if (st != ST_OK)
        return st;
    uint32_t unused = 0;
    st = CipherFinal(inst, NULL, &unused, 0, random, ctx_value);
    if (st == ST_OK)
        c->running = 0;
    return st;
}

static Status PadDecryptFinal(MethodInstance *inst, uint8_t *out, uint32_t *out_len, uint32_t limit,
                              AlgorithmObject *random, void *ctx_value)
{
    uint8_t scratch[16];
    uint32_t n = 0;
    Status st = CipherFinal(inst, scratch, &n, sizeof scratch, random, ctx_value);
    if (st == ST_OK && n != 8 && n != 16)
        st = ST_BAD_LENGTH;
    if (st == ST_OK) {
        const uint8_t d = scratch[n - 1];
        if (d == 0 || d > 8) {
            st = ST_BAD_DATA;
        } else {
            for (uint32_t i = 1; i <= d; i++) {
                if (scratch[n - i] != d)
                    st = ST_BAD_DATA;
            }
            *out_len = n - d;
            if (n - d > limit)
                st = ST_OUTPUT_SMALL;
            else
                memcpy(out, scratch, n - d);
        }
    }
    explicit_bzero(scratch, sizeof scratch);
    return st;
}

static const InstanceHandlerTable g_plain_table = {
    .destroy = CipherDestroy,
    .block_size = CipherBlockSize,
    .encrypt_init = PlainEncryptInit,
    .decrypt_init = PlainDecryptInit,
    .encrypt_update = CipherUpdate,
    .decrypt_update = CipherUpdate,
    .encrypt_final = CipherFinal,
    .decrypt_final = CipherFinal,
};

static const InstanceHandlerTable g_pad_table = {
    .destroy = CipherDestroy,
    .block_size = CipherBlockSize,
    .encrypt_init = PadEncryptInit,
    .decrypt_init = PlainDecryptInit,
    .encrypt_update = PadEncryptUpdate,
    .decrypt_update = CipherUpdate,
    .encrypt_final = PadEncryptFinal,
    .decrypt_final = PadDecryptFinal,
};

/* ---- info types ---- */

static Status AddIvInfo(const InfoTypeRecord *type, AlgorithmObject *obj, const void *value)
{
    void *iv;
    Status st = TrackedCopy(&obj->core, &iv, value, 8);
    if (st != ST_OK)
        return st;
    obj->flags |= OBJ_NEW_IV_ALLOWED;
    return AddInfo(&obj->core, type, iv);
}

static Status AddRc2Info(const InfoTypeRecord *type, AlgorithmObject *obj, const void *value)
{
    const Rc2Params *given = value;
    if (given->effective_bits > 1024)
        return ST_OUT_OF_RANGE;
    void *iv;
    Rc2Params *copy;
    Status st = TrackedCopy(&obj->core, &iv, given->iv, 8);
    if (st == ST_OK)
        st = TrackedAlloc(&obj->core, (void **)&copy, sizeof *copy);
    if (st != ST_OK)
        return st;
    copy->effective_bits = given->effective_bits;
    copy->iv = iv;
    obj->flags |= OBJ_NEW_IV_ALLOWED;
    return AddInfo(&obj->core, type, copy);
}

static Status AddRc5Info(const InfoTypeRecord *type, AlgorithmObject *obj, const void *value)
{
    const Rc5Params *given = value;
    if (given->version > 16 || given->rounds > 255 || given->word_size != 32)
        return ST_QUERY;
    void *iv;
    Rc5Params *copy;
    Status st = TrackedCopy(&obj->core, &iv, given->iv, 8);
    if (st == ST_OK)
        st = TrackedAlloc(&obj->core, (void **)&copy, sizeof *copy);
    if (st != ST_OK)
        return st;
    copy->version = given->version;
    copy->rounds = given->rounds;
    copy->word_size = given->word_size;
    copy->iv = iv;
    obj->flags |= OBJ_NEW_IV_ALLOWED;
    return AddInfo(&obj->core, type, copy);
}

static MethodInstance *MakeCipher(const InfoTypeRecord *type, AlgorithmObject *obj)
{
    const CbcInfoType *kind = (const CbcInfoType *)type;
    void *params;
    if (FindInfo(&obj->core, type, &params) != ST_OK)
        return NULL;
    CbcCipher *c = MemAlloc(sizeof *c);
    if (c == NULL)
        return NULL;
    MemFill(c, 0, sizeof *c);
    c->base.dispatch = DispatchDestroy;
    c->base.owner = &obj->core.scratch;
    c->base.table = kind->padded ? &g_pad_table : &g_plain_table;
    c->binding.raw_type = kind->raw_kind;
    c->binding.params = params;
    c->binding.bind = BindCbcMethod;
    c->hold_back = kind->padded ? 1 : 0;
    c->readd_type = type;
    c->param_kind = kind->param_kind;
    return &c->base;
}

#define CBC_INFO_TYPE(var, add, raw, padded, kind) \
    static const CbcInfoType var = {{.add_info = add, .make_instance = MakeCipher, .query = InfoQuery}, raw, padded, kind}

CBC_INFO_TYPE(g_triple_des_raw, AddIvInfo, &g_triple_des_raw.record, 0, PARAMS_IV);
CBC_INFO_TYPE(g_des_raw, AddIvInfo, &g_des_raw.record, 0, PARAMS_IV);
CBC_INFO_TYPE(g_rc2_raw, AddRc2Info, &g_rc2_raw.record, 0, PARAMS_RC2);
CBC_INFO_TYPE(g_rc5_raw, AddRc5Info, &g_rc5_raw.record, 0, PARAMS_RC5);
CBC_INFO_TYPE(g_triple_des_pad, AddIvInfo, &g_triple_des_raw.record, 1, PARAMS_IV);
CBC_INFO_TYPE(g_des_pad, AddIvInfo, &g_des_raw.record, 1, PARAMS_IV);
CBC_INFO_TYPE(g_rc2_pad, AddRc2Info, &g_rc2_raw.record, 1, PARAMS_RC2);
CBC_INFO_TYPE(g_rc5_pad, AddRc5Info, &g_rc5_raw.record, 1, PARAMS_RC5);

const InfoTypeRecord *const TripleDesCbcInfo = &g_triple_des_raw.record;
const InfoTypeRecord *const DesCbcInfo = &g_des_raw.record;
const InfoTypeRecord *const Rc2CbcInfo = &g_rc2_raw.record;
const InfoTypeRecord *const Rc5CbcInfo = &g_rc5_raw.record;

int TripleDesCbcPadInfo(const InfoTypeRecord **record)
{
    *record = &g_triple_des_pad.record;
    return INFO_ALGORITHM;
}

int DesCbcPadInfo(const InfoTypeRecord **record)
{
    *record = &g_des_pad.record;
    return INFO_ALGORITHM;
}

int Rc2CbcPadInfo(const InfoTypeRecord **record)
{
    *record = &g_rc2_pad.record;
    return INFO_ALGORITHM;
}

int Rc5CbcPadInfo(const InfoTypeRecord **record)
{
    *record = &g_rc5_pad.record;
    return INFO_ALGORITHM;
}

/* ---- the new IV ---- */

static Status AddNewIv(const InfoTypeRecord *type, AlgorithmObject *obj, const void *value)
{
    if (!(obj->flags & OBJ_NEW_IV_ALLOWED) || obj->instance == NULL)
        return ST_NO_INSTANCE;
    if (obj->instance->table != &g_plain_table && obj->instance->table != &g_pad_table)
        return ST_WRONG_KIND;
    CbcCipher *c = (CbcCipher *)obj->instance;
    memcpy(c->new_iv, value, 8);
    c->pending_owner = obj;
    return ST_OK;
}

static const InfoTypeRecord g_new_iv = {.add_info = AddNewIv, .query = InfoQuery, .late_flag = OBJ_NEW_IV_ALLOWED};

int NewIvInfo(const InfoTypeRecord **record)
{
    *record = &g_new_iv;
    return INFO_ALGORITHM;
}

/* ---- method records ---- */

const AlgorithmMethod Rc2CbcEncryptMethod = {&g_rc2_raw.record, DIR_ENCRYPT, &KeyBytesInfoRecord, &Rc2EncryptHandlers};
const AlgorithmMethod Rc2CbcDecryptMethod = {&g_rc2_raw.record, DIR_DECRYPT, &KeyBytesInfoRecord, &Rc2DecryptHandlers};
const AlgorithmMethod Rc5CbcEncryptMethod = {&g_rc5_raw.record, DIR_ENCRYPT, &KeyBytesInfoRecord, &Rc5EncryptHandlers};
const AlgorithmMethod Rc5CbcDecryptMethod = {&g_rc5_raw.record, DIR_DECRYPT, &KeyBytesInfoRecord, &Rc5DecryptHandlers};
const AlgorithmMethod DesCbcEncryptMethod = {&g_des_raw.record, DIR_ENCRYPT, &DesKey8InfoRecord, &DesEncryptHandlers};
const AlgorithmMethod DesCbcDecryptMethod = {&g_des_raw.record, DIR_DECRYPT, &DesKey8InfoRecord, &DesDecryptHandlers};
const AlgorithmMethod TripleDesCbcEncryptMethod = {&g_triple_des_raw.record, DIR_ENCRYPT, &DesKey24InfoRecord,
                                                   &TripleDesEncryptHandlers};
const AlgorithmMethod TripleDesCbcDecryptMethod = {&g_triple_des_raw.record, DIR_DECRYPT, &DesKey24InfoRecord,
                                                   &TripleDesDecryptHandlers};
