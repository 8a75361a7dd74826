/* RC5-32: 64-bit blocks, 0 to 255 rounds, keys of 0 to 255 bytes (Rivest; RFC 2040). */
#ifndef TARVOS_RC5_H
#define TARVOS_RC5_H

#include <stdint.h>

#include "objects.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The schedule area: the rounds r, then the expanded key S[0 .. 2r + 1]. */
static inline uint32_t Rc5ScheduleWords(uint32_t rounds)
{
    return 1 + 2 * rounds + 2;
}

/* 0, or method code 9 for a key above 255 bytes or rounds above 255. */
int Rc5KeySchedule(uint32_t *schedule, const KeyItem *key, uint32_t rounds);
/* Both read the whole input block before writing: out may be in. */
void Rc5EncryptBlock(const uint32_t *schedule, uint8_t *out, const uint8_t *in);
void Rc5DecryptBlock(const uint32_t *schedule, uint8_t *out, const uint8_t *in);

#ifdef __cplusplus
}
#endif

#endif
