/* Non-negative integers of any size, as far as the generator's optional modulus needs them. */
#ifndef TARVOS_BIGNUM_H
#define TARVOS_BIGNUM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Words are least significant first. A normalised number has a non-zero top word, except that
 * zero is one word of value 0. Storage always comes from MemAlloc and is zeroed before it goes. */
typedef struct BigNumber {
    int32_t capacity;
    int32_t used;
    uint32_t *words;
} BigNumber;

/* Error codes of these routines (not statuses). */
enum {
    BN_OK = 0,
    BN_NO_MEMORY = 256,
    BN_EMPTY_OCTETS = 258,
    BN_NOT_NORMALISED = 260,
    BN_OCTETS_TOO_SMALL = 261,
    BN_DIVIDE_BY_ZERO = 263,
    BN_NEGATIVE = 265,
    BN_FIXED_TOO_SMALL = 268
};

void BnClear(BigNumber *n);
void BnDestroy(BigNumber *n);
int BnReserve(int32_t words, BigNumber *n);
int BnGrow(int32_t words, BigNumber *n);
int BnCopy(const BigNumber *src, BigNumber *dst);
int BnFromOctets(const uint8_t *bytes, uint32_t len, BigNumber *n);
int BnToOctets(const BigNumber *n, uint32_t limit, uint32_t *out_len, uint8_t *out);
int BnToFixedOctets(const BigNumber *n, uint32_t len, uint32_t capacity, uint32_t *out_len, uint8_t *out);
int BnCompare(const BigNumber *a, const BigNumber *b);
int BnAddSmall(uint32_t k, BigNumber *n);
int BnSubtractSmall(uint32_t k, BigNumber *n);
int BnSubtract(const BigNumber *m, BigNumber *r);
int BnMultiply(const BigNumber *a, const BigNumber *b, BigNumber *r);
void BnMultiplyAddRow(uint32_t w, const uint32_t *b, int32_t count, uint32_t *r);
int BnShiftLeftWords(int32_t k, BigNumber *n);
int BnShiftLeftBits(int32_t s, BigNumber *n);
void BnShiftRightWords(int32_t k, BigNumber *n);
void BnShiftRightBits(int32_t s, BigNumber *n);
int32_t BnBitLength(const BigNumber *n);
int BnLeadingZeros(const BigNumber *n);
int BnShiftInWord(uint32_t w, BigNumber *r);
int BnModReduce(BigNumber *a, BigNumber *m, BigNumber *r);

#ifdef __cplusplus
}
#endif

#endif
