/* The library's public face: six key slots, whole-message RC5-CBC-Pad encryption under a zero
 * IV, and random bytes from the FIPS 186 generator. All state is process-global and guarded by
 * one lock that every export holds for its whole call. */
#define _GNU_SOURCE
#include "tarvos_c.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

#include "base64.h"
#include "cbc.h"
#include "objects.h"
#include "random.h"

#define EXPORT __attribute__((visibility("default")))

enum { SLOT_COUNT = 6, SLOT_BYTES = 129, ENTROPY_BYTES = 32 };

/* Cipher modes; the library is fixed at RC5. */
enum { MODE_RC2 = 0, MODE_RC5 = 1, MODE_DES = 2, MODE_TRIPLE_DES = 3 };

static struct {
    uint8_t slots[SLOT_COUNT][SLOT_BYTES];
    int32_t lengths[SLOT_COUNT];
    uint8_t setup_pending[SLOT_COUNT];  /* never cleared: every call sets its slot up again */
    AlgorithmObject *encrypt[SLOT_COUNT];
    AlgorithmObject *decrypt[SLOT_COUNT];
    KeyObject *key;                      /* shared by all slots, rebuilt by every set-up */
    KeyItem key_item;
    uint32_t cipher_mode;
    int16_t key_length_override;
    int16_t rc5_rounds;
    Rc5Params rc5;
    Rc2Params rc2;
    uint8_t iv[9];
    const AlgorithmMethod *methods[10];
    AlgorithmObject *random;
    int random_seeded;                   /* the generator has had entropy */
    int reseed_pending;                  /* set in a child after fork(): it must not repeat the parent */
    time_t load_time;
    AlgorithmObject *base64[2];
} g;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

/* A 15-bit generator (0..32767) with the contract the slot code relies on: seeded with the time,
 * one value per seeding. */
static uint32_t g_rand15_state;

static void Seed15(uint32_t seed)
{
    g_rand15_state = seed;
}

static int Rand15(void)
{
    g_rand15_state = g_rand15_state * 1103515245u + 12345u;
    return (int)((g_rand15_state >> 16) & 0x7FFF);
}

/* The low 16 bits of an argument, read as a signed number. */
static int Low16(int value)
{
    return (int16_t)(uint16_t)((unsigned)value & 0xFFFFu);
}

static Status PrepareSlot(int slot)
{
    DestroyKeyObject(&g.key);
    DestroyAlgorithmObject(&g.encrypt[slot]);
    DestroyAlgorithmObject(&g.decrypt[slot]);
    Status st = CreateAlgorithmObject(&g.encrypt[slot]);
    if (st == ST_OK)
        st = CreateAlgorithmObject(&g.decrypt[slot]);
    if (st == ST_OK)
        st = CreateKeyObject(&g.key);
    if (st != ST_OK)
        return st;

    g.key_item.bytes = g.slots[slot];
    g.key_item.len = g.key_length_override ? (uint32_t)(int32_t)g.key_length_override : (uint32_t)g.lengths[slot];
    if (g.cipher_mode == MODE_DES)
        g.key_item.len = 8;
    else if (g.cipher_mode == MODE_TRIPLE_DES)
        g.key_item.len = 24;
    st = SetKeyInfo(g.key, KeyBytesInfo, &g.key_item);
    if (st != ST_OK)
        return st;

    AlgorithmObject *objects[2] = {g.encrypt[slot], g.decrypt[slot]};
    for (int i = 0; i < 2 && st == ST_OK; i++) {
        switch (g.cipher_mode) {
        case MODE_RC5:
            g.rc5.rounds = (uint32_t)g.rc5_rounds;
            st = SetAlgorithmInfo(objects[i], Rc5CbcPadInfo, &g.rc5);
            break;
        case MODE_RC2:
            g.rc2.effective_bits = (uint32_t)(g.key_length_override * 8);
            st = SetAlgorithmInfo(objects[i], Rc2CbcPadInfo, &g.rc2);
            break;
        case MODE_DES:
            st = SetAlgorithmInfo(objects[i], DesCbcPadInfo, g.iv);
            break;
        case MODE_TRIPLE_DES:
            st = SetAlgorithmInfo(objects[i], TripleDesCbcPadInfo, g.iv);
            break;
        default:
            return 1;
        }
    }
    if (st == ST_OK)
        st = EncryptInit(g.encrypt[slot], g.key, g.methods, NULL);
    if (st == ST_OK)
        st = DecryptInit(g.decrypt[slot], g.key, g.methods, NULL);
    return st;
}

/* A slot holds a usable key when its first byte is not zero and its length is 1 to 129. */
static int SlotUsable(int slot)
{
    return g.slots[slot][0] != 0 && g.lengths[slot] >= 1 && g.lengths[slot] <= SLOT_BYTES;
}

static int ValidSlot(int slot)
{
    return slot >= 0 && slot < SLOT_COUNT;
}

/* Message lengths for which length + 8 still fits. */
static int ValidMessageLength(int len)
{
    return len >= 0 && len <= INT_MAX - 8;
}

EXPORT int TRVf1(const unsigned char *key, int slot, int len)
{
    if (!ValidSlot(slot) || len > SLOT_BYTES)
        return 0;
    pthread_mutex_lock(&g_lock);
    /* No byte of an earlier, longer key stays behind the new one. */
    explicit_bzero(g.slots[slot], SLOT_BYTES);
    if (len > 0)
        memcpy(g.slots[slot], key, (size_t)len);
    g.lengths[slot] = len > 0 ? len : 0;
    pthread_mutex_unlock(&g_lock);
    return 1;
}

static int EncryptMessage(const uint8_t *plain, uint32_t len, uint8_t *out, int slot)
{
    if (!SlotUsable(slot) || PrepareSlot(slot) != ST_OK)
        return 0;
    uint32_t update = 0, final = 0;
    /* An empty message touches no input buffer; the caller may pass none. */
    if (len > 0 && EncryptUpdate(g.encrypt[slot], out, &update, len + 8, plain, len, NULL, NULL) != ST_OK)
        return 0;
    if (EncryptFinal(g.encrypt[slot], out + update, &final, len + 8 - update, NULL, NULL) != ST_OK)
        return 0;
    return (int)(update + final);
}

EXPORT int TRVf2(const unsigned char *plain, int len, unsigned char *out, int slot)
{
    slot = Low16(slot);
    if (!ValidSlot(slot) || !ValidMessageLength(len))
        return 0;
    pthread_mutex_lock(&g_lock);
    int result = EncryptMessage(plain, (uint32_t)len, out, slot);
    pthread_mutex_unlock(&g_lock);
    return result;
}

static int DecryptMessage(const uint8_t *cipher, uint32_t len, uint8_t *out, int slot)
{
    if (!SlotUsable(slot) || PrepareSlot(slot) != ST_OK)
        return 0;
    if (len == 0)
        return 0; /* no message is empty once encrypted */
    uint32_t update = 0, final = 0;
    Status st = DecryptUpdate(g.decrypt[slot], out, &update, len, cipher, len, NULL, NULL);
    if (st != ST_OK)
        return 0;
    const uint32_t limit = len - update;
    st = DecryptFinal(g.decrypt[slot], out + update, &final, limit, NULL, NULL);
    if (st != ST_OK) {
        /* Nothing of a rejected message stays in the caller's buffer. */
        explicit_bzero(out, update + (final < limit ? final : limit));
        return 0;
    }
    return (int)(update + final);
}

EXPORT int TRVf3(const unsigned char *cipher, int len, unsigned char *out, int slot)
{
    slot = Low16(slot);
    if (!ValidSlot(slot) || !ValidMessageLength(len))
        return 0;
    pthread_mutex_lock(&g_lock);
    int result = DecryptMessage(cipher, (uint32_t)len, out, slot);
    pthread_mutex_unlock(&g_lock);
    return result;
}

static void ReseedAfterFork(void);

/* Returns once the second in which the library was loaded has passed. time() reads the coarse
 * clock, so the sleep is measured on it too: sleeping to the precise second could find time()
 * a tick behind and then sleep a whole second more. */
static void WaitPastLoadSecond(void)
{
    while (time(NULL) == g.load_time) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        struct timespec rest = {0, 1000000000L - now.tv_nsec};
        nanosleep(&rest, NULL);
    }
}

EXPORT int MakeRandom(int min_len, int max_len, unsigned char *out)
{
    const int minimum = Low16(min_len), maximum = Low16(max_len);
    if (minimum < 0 || maximum < 0 || minimum > maximum)
        return -1;
    WaitPastLoadSecond();
    pthread_mutex_lock(&g_lock);
    if (g.reseed_pending)
        ReseedAfterFork();
    int n = -1;
    if (g.random_seeded) {
        Seed15((uint32_t)time(NULL));
        const int r = Rand15();
        if (RandomGenerate(g.random, out, (uint32_t)maximum, NULL) == ST_OK) {
            n = minimum + (r * (maximum - minimum)) / 32767;
            out[n] = 0;
        }
    }
    pthread_mutex_unlock(&g_lock);
    return n;
}

static int ReadEntropy(uint8_t *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = getrandom(buf + got, len - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        got += (size_t)n;
    }
    return 0;
}

/* The generator's seeds: the six-digit text from the load second, as ever, and then bytes from
 * the kernel, without which the generator stays unusable (its output would be predictable). */
static void SeedGenerator(void)
{
    g.load_time = time(NULL);
    Seed15((uint32_t)g.load_time);
    char text[16];
    snprintf(text, sizeof text, "%6ld", (long)Rand15() + 100000L);
    RandomUpdate(g.random, (const uint8_t *)text, 6, NULL);

    uint8_t entropy[ENTROPY_BYTES];
    if (ReadEntropy(entropy, sizeof entropy) == 0 &&
        RandomUpdate(g.random, entropy, sizeof entropy, NULL) == ST_OK)
        g.random_seeded = 1;
    explicit_bzero(entropy, sizeof entropy);
}

/* A child of fork() starts with its parent's generator state: without fresh entropy it would draw
 * the very bytes its parent and its siblings draw next. Runs under the lock; a child that gets no
 * entropy has no generator. */
static void ReseedAfterFork(void)
{
    g.reseed_pending = 0;
    uint8_t entropy[ENTROPY_BYTES];
    if (ReadEntropy(entropy, sizeof entropy) != 0 || RandomUpdate(g.random, entropy, sizeof entropy, NULL) != ST_OK)
        g.random_seeded = 0;
    explicit_bzero(entropy, sizeof entropy);
}

/* The lock is taken across fork(), so that the child never inherits it held by a thread that does
 * not exist there, nor the state half changed. The child only marks the generator for a reseed:
 * the reseed itself runs at the child's next draw, outside the fork. */
static void LockBeforeFork(void)
{
    pthread_mutex_lock(&g_lock);
}

static void UnlockInParent(void)
{
    pthread_mutex_unlock(&g_lock);
}

static void UnlockInChild(void)
{
    g.reseed_pending = 1;
    pthread_mutex_unlock(&g_lock);
}

__attribute__((constructor)) static void InitializeLibrary(void)
{
    memset(&g, 0, sizeof g);
    memset(g.setup_pending, 1, sizeof g.setup_pending);

    const AlgorithmMethod *methods[] = {
        &Rc2CbcEncryptMethod, &Rc2CbcDecryptMethod, &Rc5CbcEncryptMethod, &Rc5CbcDecryptMethod,
        &DesCbcEncryptMethod, &DesCbcDecryptMethod, &TripleDesCbcEncryptMethod, &TripleDesCbcDecryptMethod,
        &RandomMethod, NULL,
    };
    memcpy(g.methods, methods, sizeof methods);

    g.cipher_mode = MODE_RC5;
    g.rc5_rounds = 16;
    g.key_length_override = 0;
    g.rc5 = (Rc5Params){.version = 16, .rounds = 16, .word_size = 32, .iv = g.iv};
    g.rc2.iv = g.iv;

    for (int i = 0; i < 2; i++) {
        if (CreateAlgorithmObject(&g.base64[i]) == ST_OK && SetAlgorithmInfo(g.base64[i], Base64Info, NULL) == ST_OK)
            InitAlgorithm(g.base64[i]);
    }
    if (CreateAlgorithmObject(&g.random) == ST_OK && SetAlgorithmInfo(g.random, RandomInfo, NULL) == ST_OK)
        RandomInit(g.random, g.methods, NULL);
    SeedGenerator();
    pthread_atfork(LockBeforeFork, UnlockInParent, UnlockInChild);
}

__attribute__((destructor)) static void FinalizeLibrary(void)
{
    pthread_mutex_lock(&g_lock);
    DestroyKeyObject(&g.key);
    for (int i = 0; i < SLOT_COUNT; i++) {
        DestroyAlgorithmObject(&g.encrypt[i]);
        DestroyAlgorithmObject(&g.decrypt[i]);
    }
    DestroyAlgorithmObject(&g.base64[0]);
    DestroyAlgorithmObject(&g.base64[1]);
    DestroyAlgorithmObject(&g.random);
    g.random_seeded = 0;
    explicit_bzero(g.slots, sizeof g.slots);
    explicit_bzero(g.lengths, sizeof g.lengths);
    pthread_mutex_unlock(&g_lock);
}
