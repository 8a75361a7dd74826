/* DES (FIPS 46-3) and triple-DES in its encrypt-decrypt-encrypt form with three keys. */
#ifndef TARVOS_DES_H
#define TARVOS_DES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One schedule: the 16 round keys, two words each, each word four 6-bit groups in its bytes. */
enum { DES_SCHEDULE_WORDS = 32 };

/* The key's low bit of each byte is parity, which the schedule ignores. */
void DesEncryptSchedule(uint32_t *schedule, const uint8_t key[8]);
void DesDecryptSchedule(uint32_t *schedule, const uint8_t key[8]);
/* One DES pass; the schedule's order decides whether it encrypts or decrypts. Out may be in. */
void DesBlock(const uint32_t *schedule, uint8_t *out, const uint8_t *in);
/* Three schedules of 32 words one after the other, applied in turn. Out may be in. */
void TripleDesBlock(const uint32_t *schedules, uint8_t *out, const uint8_t *in);

#ifdef __cplusplus
}
#endif

#endif
