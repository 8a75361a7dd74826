/* The four exports of libtarvos_c.so, for its clients. */
#ifndef TARVOS_C_H
#define TARVOS_C_H

#ifdef __cplusplus
extern "C" {
#endif

/* Fills out[0 .. max_len - 1] with random bytes and stores a zero byte at an index n between
 * min_len and max_len (the buffer holds max_len + 1 bytes); returns n. The two lengths are read
 * as the low 16 bits of their arguments, signed. Returns -1 without writing for a length below 0,
 * min_len above max_len, or a generator without entropy. */
int MakeRandom(int min_len, int max_len, unsigned char *out);

/* Stores a key of 1 to 129 bytes in slot 0 to 5, or empties the slot for a length of 0 or less;
 * returns 1, or 0 (nothing stored) for a slot outside 0..5 or a length above 129. */
int TRVf1(const unsigned char *key, int slot, int len);

/* Encrypts one message with RC5-32/16 in CBC mode with PKCS#5 padding and a zero IV under the
 * key of a slot (the low 16 bits of the argument, signed). out holds len + 8 bytes. Returns the
 * ciphertext length, (len / 8 + 1) * 8, or 0 on any failure. */
int TRVf2(const unsigned char *plain, int len, unsigned char *out, int slot);

/* Decrypts one message made by TRVf2. out holds len bytes. Returns the plaintext length, or 0 on
 * any failure, in which case whatever had been written to out is zeroed. */
int TRVf3(const unsigned char *cipher, int len, unsigned char *out, int slot);

#ifdef __cplusplus
}
#endif

#endif
