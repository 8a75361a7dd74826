/* The four cipher kinds (RC5, RC2, DES, triple-DES), each in CBC mode over 8-byte blocks with an
 * 8-byte IV, and the PKCS#5 padding layer over them. */
#ifndef TARVOS_CBC_H
#define TARVOS_CBC_H

#include <stdint.h>

#include "objects.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Rc2Params {
    uint32_t effective_bits;
    const uint8_t *iv;
} Rc2Params;

typedef struct Rc5Params {
    uint32_t version;    /* accepted from 0 to 16 */
    uint32_t rounds;
    uint32_t word_size;  /* bits; only 32 */
    const uint8_t *iv;
} Rc5Params;

/* The selectable kinds; the info value is the IV (DES kinds) or the parameters (RC2, RC5). */
int TripleDesCbcPadInfo(const InfoTypeRecord **record);
int DesCbcPadInfo(const InfoTypeRecord **record);
int Rc2CbcPadInfo(const InfoTypeRecord **record);
int Rc5CbcPadInfo(const InfoTypeRecord **record);

/* The raw kinds the method records are matched by; their instances have no padding layer.
 * No info type function hands them out. */
extern const InfoTypeRecord *const TripleDesCbcInfo;
extern const InfoTypeRecord *const DesCbcInfo;
extern const InfoTypeRecord *const Rc2CbcInfo;
extern const InfoTypeRecord *const Rc5CbcInfo;

/* Key types derived from the key bytes: exactly 8 or exactly 24 bytes, else 542. */
extern const InfoTypeRecord DesKey8InfoRecord;
extern const InfoTypeRecord DesKey24InfoRecord;

/* The late-settable new IV: accepted on an object of a cipher kind once it has its parameters;
 * applied at the next init, or at the next final (which then restarts the chaining from it). */
int NewIvInfo(const InfoTypeRecord **record);

extern const AlgorithmMethod Rc2CbcEncryptMethod;
extern const AlgorithmMethod Rc2CbcDecryptMethod;
extern const AlgorithmMethod Rc5CbcEncryptMethod;
extern const AlgorithmMethod Rc5CbcDecryptMethod;
extern const AlgorithmMethod DesCbcEncryptMethod;
extern const AlgorithmMethod DesCbcDecryptMethod;
extern const AlgorithmMethod TripleDesCbcEncryptMethod;
extern const AlgorithmMethod TripleDesCbcDecryptMethod;

#ifdef __cplusplus
}
#endif

#endif
