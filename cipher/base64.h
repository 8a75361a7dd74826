/* Base64 (RFC 4648, standard alphabet, "=" padding) as an algorithm kind: no line breaks when
 * encoding, white space skipped when decoding. After InitAlgorithm, EncryptUpdate and
 * EncryptFinal encode, DecryptUpdate and DecryptFinal decode. */
#ifndef TARVOS_BASE64_H
#define TARVOS_BASE64_H

#include "objects.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Takes no info value. */
int Base64Info(const InfoTypeRecord **record);

#ifdef __cplusplus
}
#endif

#endif
