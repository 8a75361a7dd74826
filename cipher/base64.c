/* The Base64 codec: an encoder holds up to 2 input bytes between calls, a decoder up to 5
 * six-bit values, so that a quad is decoded only once the value after it has arrived. */
#include "base64.h"

static const char g_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

enum { PAD_VALUE = 64, SKIP = 65, INVALID = 66 };

typedef struct Base64Codec {
    MethodInstance base;
    uint32_t pending;
    uint8_t buf[5];  /* 3 bytes when encoding, 5 values when decoding */
} Base64Codec;

static void CodecDestroy(MethodInstance *inst)
{
}

static Status CodecInit(MethodInstance *inst, MethodList list, void *ctx_value)
{
    ((Base64Codec *)inst)->pending = 0;
    return ST_OK;
}

static void EncodeGroup(const uint8_t b[3], uint8_t *out)
{
    out[0] = (uint8_t)g_alphabet[b[0] >> 2];
    out[1] = (uint8_t)g_alphabet[((b[0] & 3) << 4) | (b[1] >> 4)];
    out[2] = (uint8_t)g_alphabet[((b[1] & 15) << 2) | (b[2] >> 6)];
    out[3] = (uint8_t)g_alphabet[b[2] & 63];
}

static Status EncodeUpdate(MethodInstance *inst, uint8_t *out, uint32_t *out_len, uint32_t limit,
                           const uint8_t *in, uint32_t n, AlgorithmObject *random, void *ctx_value)
{
    Base64Codec *c = (Base64Codec *)inst;
    const uint64_t produced = (((uint64_t)c->pending + n) / 3) * 4;
    *out_len = (uint32_t)produced;
    if (produced > limit)
        return ST_OUTPUT_SMALL;
    for (uint32_t i = 0; i < n; i++) {
        c->buf[c->pending++] = in[i];
        if (c->pending == 3) {
            EncodeGroup(c->buf, out);
            out += 4;
            c->pending = 0;
        }
    }
    return ST_OK;
}

static Status EncodeFinal(MethodInstance *inst, uint8_t *out, uint32_t *out_len, uint32_t limit,
                          AlgorithmObject *random, void *ctx_value)
{
    Base64Codec *c = (Base64Codec *)inst;
    if (c->pending == 0) {
        *out_len = 0;
        return ST_OK;
    }
    *out_len = 4;
    if (limit < 4)
        return ST_OUTPUT_SMALL;
    uint8_t group[3] = {c->buf[0], c->pending == 2 ? c->buf[1] : 0, 0};
    EncodeGroup(group, out);
    out[3] = '=';
    if (c->pending == 1)
        out[2] = '=';
    c->pending = 0;
    return ST_OK;
}

static uint8_t CharValue(uint8_t ch)
{
    if (ch == '\t' || ch == '\n' || ch == '\r' || ch == ' ')
        return SKIP;
    if (ch >= 'A' && ch <= 'Z')
        return (uint8_t)(ch - 'A');
    if (ch >= 'a' && ch <= 'z')
        return (uint8_t)(ch - 'a' + 26);
    if (ch >= '0' && ch <= '9')
        return (uint8_t)(ch - '0' + 52);
    if (ch == '+')
        return 62;
    if (ch == '/')
        return 63;
    if (ch == '=')
        return PAD_VALUE;
    return INVALID;
}

static int QuadHasPad(const uint8_t v[4])
{
    return v[0] == PAD_VALUE || v[1] == PAD_VALUE || v[2] == PAD_VALUE || v[3] == PAD_VALUE;
}

static Status DecodeUpdate(MethodInstance *inst, uint8_t *out, uint32_t *out_len, uint32_t limit,
                           const uint8_t *in, uint32_t n, AlgorithmObject *random, void *ctx_value)
{
    Base64Codec *c = (Base64Codec *)inst;
    *out_len = 0;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t v = CharValue(in[i]);
        if (v == INVALID)
            return ST_BAD_DATA;
        if (v == SKIP)
            continue;
        /* A quad refused earlier still fills the buffer: refuse again rather than append past it. */
        if (c->pending == 5)
            return QuadHasPad(c->buf) ? ST_BAD_DATA : ST_OUTPUT_SMALL;
        c->buf[c->pending++] = v;
        if (c->pending < 5)
            continue;
        if (QuadHasPad(c->buf))
            return ST_BAD_DATA;
        *out_len += 3;
        if (*out_len > limit)
            return ST_OUTPUT_SMALL;
        out[0] = (uint8_t)((c->buf[0] << 2) | (c->buf[1] >> 4));
        out[1] = (uint8_t)((c->buf[1] << 4) | (c->buf[2] >> 2));
        out[2] = (uint8_t)((c->buf[2] << 6) | c->buf[3]);
        out += 3;
        c->buf[0] = c->buf[4];
        c->pending = 1;
    }
    return ST_OK;
}

static Status DecodeFinal(MethodInstance *inst, uint8_t *out, uint32_t *out_len, uint32_t limit,
                          AlgorithmObject *random, void *ctx_value)
{
    Base64Codec *c = (Base64Codec *)inst;
    if (c->pending == 0) {
        *out_len = 0;
        return ST_OK;
    }
    if (c->pending != 4)
        return ST_BAD_LENGTH;
    const uint8_t a = c->buf[0], b = c->buf[1], cc = c->buf[2], d = c->buf[3];
    if (a == PAD_VALUE || b == PAD_VALUE)
        return ST_BAD_DATA;
    const uint32_t len = cc == PAD_VALUE ? 1 : d != PAD_VALUE ? 3 : 2;
    *out_len = len;
    if (len > limit)
        return ST_OUTPUT_SMALL;
    c->pending = 0;
    out[0] = (uint8_t)((a << 2) | (b >> 4));
    if (len > 1)
        out[1] = (uint8_t)((b << 4) | (cc >> 2));
    if (len > 2)
        out[2] = (uint8_t)((cc << 6) | d);
    return ST_OK;
}

static const InstanceHandlerTable g_codec_table = {
    .destroy = CodecDestroy,
    .init = CodecInit,
    .encrypt_update = EncodeUpdate,
    .decrypt_update = DecodeUpdate,
    .encrypt_final = EncodeFinal,
    .decrypt_final = DecodeFinal,
};

static Status AddBase64Info(const InfoTypeRecord *type, AlgorithmObject *obj, const void *value)
{
    return AddInfo(&obj->core, type, NULL);
}

static MethodInstance *MakeCodec(const InfoTypeRecord *type, AlgorithmObject *obj)
{
    Base64Codec *c = MemAlloc(sizeof *c);
    if (c == NULL)
        return NULL;
    MemFill(c, 0, sizeof *c);
    c->base.dispatch = DispatchDestroy;
    c->base.owner = &obj->core.scratch;
    c->base.table = &g_codec_table;
    return &c->base;
}

static const InfoTypeRecord g_base64_info = {
    .add_info = AddBase64Info,
    .make_instance = MakeCodec,
    .query = InfoQuery,
};

int Base64Info(const InfoTypeRecord **record)
{
    *record = &g_base64_info;
    return INFO_ALGORITHM;
}
