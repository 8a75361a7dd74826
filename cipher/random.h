/* The generator: the G function of FIPS 186 built from SHA-1, over a 160-bit state XKEY. */
#ifndef TARVOS_RANDOM_H
#define TARVOS_RANDOM_H

#include <stdint.h>

#include "objects.h"
#include "sha1.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Optional parameters: a modulus q (big-endian octets) and a longer XKEY buffer of 20 to 64
 * bytes. The library's own generator takes none. */
typedef struct RandomParams {
    const uint8_t *q;
    uint32_t q_len;
    const uint8_t *extra;
    uint32_t extra_len;
} RandomParams;

/* The info value is null or a RandomParams. */
int RandomInfo(const InfoTypeRecord **record);
extern const AlgorithmMethod RandomMethod;

/* G(t, c) for an input c of b bytes (b <= 64): one compression from the chaining values t of the
 * block c padded with zeros, without SHA-1's own padding. Leaves the context initialised. */
void GFunction(Sha1Context *ctx, const uint8_t t[20], const uint8_t *c, uint32_t b, uint8_t out[20]);

#ifdef __cplusplus
}
#endif

#endif
