/* SHA-1 (FIPS 180-1) with a streaming interface; the generator embeds the context. */
#ifndef TARVOS_SHA1_H
#define TARVOS_SHA1_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Processes `blocks` consecutive 64-byte blocks into the chaining values h. */
typedef void (*Sha1Compress)(uint32_t h[5], const uint8_t *data, size_t blocks);

typedef struct Sha1Context {
    uint32_t h[5];
    uint32_t count_high;   /* byte count, high word */
    uint32_t count_low;    /* byte count, low word */
    uint8_t buffer[64];    /* the bytes of the current, incomplete block */
    Sha1Compress compress;
} Sha1Context;

void Sha1Init(Sha1Context *ctx);
void Sha1Update(Sha1Context *ctx, const uint8_t *data, size_t len);
void Sha1Final(Sha1Context *ctx, uint8_t digest[20]);
void PutWordsBigEndian(uint8_t *out, const uint32_t *words, size_t count);

/* The compression functions: the portable one always; the one on the processor's SHA
 * instructions where the processor has them. Sha1Init picks the fastest available. */
void Sha1CompressPortable(uint32_t h[5], const uint8_t *data, size_t blocks);
Sha1Compress Sha1CompressHardware(void); /* null where the processor lacks the instructions */

#ifdef __cplusplus
}
#endif

#endif
