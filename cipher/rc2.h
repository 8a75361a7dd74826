/* RC2 (RFC 2268): 64-bit blocks, keys of 1 to 128 bytes, 1 to 1024 effective key bits. */
#ifndef TARVOS_RC2_H
#define TARVOS_RC2_H

#include <stdint.h>

#include "objects.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { RC2_SCHEDULE_WORDS = 64 };

/* 0, or method code 9 for a key of 0 or above 128 bytes, or effective bits of 0 or above 1024.
 * Each of the 64 expanded 16-bit words sits in a 32-bit slot. */
int Rc2KeyExpand(uint32_t *k, const KeyItem *key, uint32_t effective_bits);
/* Both read the whole input block before writing: out may be in. */
void Rc2EncryptBlock(const uint32_t *k, uint8_t *out, const uint8_t *in);
void Rc2DecryptBlock(const uint32_t *k, uint8_t *out, const uint8_t *in);

#ifdef __cplusplus
}
#endif

#endif
