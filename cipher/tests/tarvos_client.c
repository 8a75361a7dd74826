/* A client of libtarvos_c.so that loads it with dlopen and uses only its four exports.
 *   tarvos_client LIBRARY               the export contract and every refused argument
 *   tarvos_client --no-entropy LIBRARY  run with getrandom failing (preloaded): no random bytes */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

typedef int (*MakeRandomFn)(int, int, unsigned char *);
typedef int (*StoreFn)(const unsigned char *, int, int);
typedef int (*CryptFn)(const unsigned char *, int, unsigned char *, int);

static MakeRandomFn MakeRandom;
static StoreFn TRVf1;
static CryptFn TRVf2, TRVf3;
static const char *g_library_path;
static int g_failures, g_checks;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        g_checks++;                                                                  \
        if (!(cond)) {                                                               \
            g_failures++;                                                            \
            fprintf(stderr, "%s:%d: %s: check failed: %s\n", __FILE__, __LINE__, __func__, #cond); \
        }                                                                            \
    } while (0)

static size_t Unhex(const char *text, unsigned char *out)
{
    size_t n = 0;
    for (; text[0] && text[1]; text += 2) {
        unsigned v;
        sscanf(text, "%2x", &v);
        out[n++] = (unsigned char)v;
    }
    return n;
}

static int AllBytes(const unsigned char *p, size_t n, unsigned char value)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != value)
            return 0;
    return 1;
}

static void *Load(void)
{
    void *lib = dlopen(g_library_path, RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", g_library_path, dlerror());
        exit(2);
    }
    MakeRandom = (MakeRandomFn)dlsym(lib, "MakeRandom");
    TRVf1 = (StoreFn)dlsym(lib, "TRVf1");
    TRVf2 = (CryptFn)dlsym(lib, "TRVf2");
    TRVf3 = (CryptFn)dlsym(lib, "TRVf3");
    if (!MakeRandom || !TRVf1 || !TRVf2 || !TRVf3) {
        fprintf(stderr, "missing export\n");
        exit(2);
    }
    return lib;
}

static int Store(int slot, const char *hex_key)
{
    unsigned char key[200];
    size_t n = Unhex(hex_key, key);
    return TRVf1(key, slot, (int)n);
}

/* ---- the export contract ---- */

/* RC5-32/16, zero IV: the first ciphertext block is RFC 2040's R16 vector for key 01020304. */
static void PublishedVector(void)
{
    unsigned char plain[8], out[16];
    Unhex("ffffffffffffffff", plain);
    CHECK(Store(0, "01020304") == 1);
    CHECK(TRVf2(plain, 8, out, 0) == 16);
    unsigned char expected[8];
    Unhex("cf270ef9717ff7c4", expected);
    CHECK(memcmp(out, expected, 8) == 0);
}

static void LengthsAndRoundTrips(void)
{
    static const int lengths[] = {0, 1, 7, 8, 13, 16, 100, 1000};
    unsigned char plain[1000], cipher[1008], back[1008];
    for (int i = 0; i < 1000; i++)
        plain[i] = (unsigned char)(i * 7 + 1);
    CHECK(Store(1, "a0112233445566778899aabbccddeeff") == 1);
    for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; i++) {
        const int n = lengths[i];
        const int c = TRVf2(plain, n, cipher, 1);
        CHECK(c == (n / 8 + 1) * 8);
        const int p = TRVf3(cipher, c, back, 1);
        CHECK(p == n);
        CHECK(memcmp(back, plain, (size_t)n) == 0);
    }
}

/* Every call starts from the zero IV: equal plaintexts give equal ciphertexts, and equal
 * leading blocks give equal leading ciphertext blocks. */
static void ZeroIvAndIndependentMessages(void)
{
    unsigned char a[24] = "same first eight bytes!", b[24] = "same firsX eight bytes!";
    unsigned char c1[32], c2[32], c3[32];
    memcpy(b, a, 8);
    CHECK(Store(2, "0102030405") == 1);
    CHECK(TRVf2(a, 24, c1, 2) == 32);
    CHECK(TRVf2(a, 24, c2, 2) == 32);
    CHECK(memcmp(c1, c2, 32) == 0);
    CHECK(TRVf2(b, 24, c3, 2) == 32);
    CHECK(memcmp(c1, c3, 8) == 0);
    CHECK(memcmp(c1 + 8, c3 + 8, 8) != 0);
}

static void SlotArgumentsUseTheLow16Bits(void)
{
    unsigned char plain[5] = "hello", ref[8], out[8];
    CHECK(Store(0, "1111111111") == 1);
    CHECK(Store(1, "2222222222") == 1);
    CHECK(TRVf2(plain, 5, ref, 0) == 8);
    struct {
        int arg;
        int slot;  /* -1: refused */
    } cases[] = {
        {65536, 0}, {-65536, 0}, {0x7FFF0000, 0}, {65537, 1}, {6, -1}, {-1, -1}, {65542, -1}, {0x8000, -1},
    };
    unsigned char slot1[8];
    CHECK(TRVf2(plain, 5, slot1, 1) == 8);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        memset(out, 0xEE, sizeof out);
        const int c = TRVf2(plain, 5, out, cases[i].arg);
        if (cases[i].slot < 0) {
            CHECK(c == 0);
            CHECK(AllBytes(out, 8, 0xEE));
        } else {
            CHECK(c == 8);
            CHECK(memcmp(out, cases[i].slot == 0 ? ref : slot1, 8) == 0);
            unsigned char back[8];
            CHECK(TRVf3(out, 8, back, cases[i].arg) == 5);
        }
    }
}

static void EmptySlotsAndKeysStartingWithZero(void)
{
    unsigned char plain[4] = "data", out[16];
    CHECK(TRVf2(plain, 4, out, 5) == 0); /* never stored */
    CHECK(Store(5, "00112233") == 1);
    CHECK(TRVf2(plain, 4, out, 5) == 0);
    CHECK(TRVf3(out, 8, out, 5) == 0);
}

static void ShorterKeyReplacesLongerOne(void)
{
    unsigned char plain[9] = "plaintext", a[16], b[16];
    CHECK(Store(3, "0102030405060708090a0b0c0d0e0f10") == 1);
    CHECK(Store(3, "f1f2f3f4f5f6f7f8") == 1);
    CHECK(TRVf2(plain, 9, a, 3) == 16);
    CHECK(Store(4, "f1f2f3f4f5f6f7f8") == 1);
    CHECK(TRVf2(plain, 9, b, 4) == 16);
    CHECK(memcmp(a, b, 16) == 0);
}

static void DecryptEdgeCases(void)
{
    unsigned char out[32], empty_cipher[8];
    CHECK(Store(0, "0a0b0c0d") == 1);
    CHECK(TRVf2((const unsigned char *)"", 0, empty_cipher, 0) == 8);
    CHECK(TRVf3(empty_cipher, 8, out, 0) == 0); /* an empty plaintext */
    CHECK(TRVf3(empty_cipher, 0, out, 0) == 0);
    /* A length of 0 needs no buffer behind it. */
    CHECK(TRVf2(NULL, 0, out, 0) == 8);
    CHECK(memcmp(out, empty_cipher, 8) == 0);
    CHECK(TRVf3(NULL, 0, out, 0) == 0);
    unsigned char twelve[12] = {0};
    CHECK(TRVf3(twelve, 12, out, 0) == 0);
}

/* What the library's 15-bit generator draws first after being seeded with seed. */
static int ExpectedIndex(uint32_t seed, int min, int max)
{
    const uint32_t state = seed * 1103515245u + 12345u;
    const int r = (int)((state >> 16) & 0x7FFF);
    return min + (r * (max - min)) / 32767;
}

static void MakeRandomContract(void)
{
    unsigned char buf[70];
    memset(buf, 0xEE, sizeof buf);
    CHECK(MakeRandom(0, 0, buf) == 0);
    CHECK(buf[0] == 0);
    CHECK(AllBytes(buf + 1, sizeof buf - 1, 0xEE));

    memset(buf, 0xEE, sizeof buf);
    CHECK(MakeRandom(5, 5, buf) == 5);
    CHECK(buf[5] == 0);
    CHECK(buf[6] == 0xEE);

    unsigned char first[65], second[65];
    const int n = MakeRandom(10, 64, first);
    CHECK(n >= 10 && n <= 64);
    CHECK(first[n] == 0);

    /* The terminator's index: the first 15-bit draw after seeding with the current second,
     * scaled into [min, max]. */
    static const struct { int min, max; } ranges[] = {{0, 64}, {10, 64}, {3, 4}, {100, 32767}, {0, 1000}};
    unsigned char *wide = malloc(32768);
    for (size_t i = 0; i < sizeof ranges / sizeof ranges[0]; i++) {
        const time_t before = time(NULL);
        const int got = MakeRandom(ranges[i].min, ranges[i].max, wide);
        const time_t after = time(NULL);
        int matches = 0;
        for (time_t t = before; t <= after; t++)
            matches |= got == ExpectedIndex((uint32_t)t, ranges[i].min, ranges[i].max);
        CHECK(matches);
        CHECK(got >= 0 && wide[got] == 0);
    }
    free(wide);
    MakeRandom(64, 64, first);
    MakeRandom(64, 64, second);
    CHECK(memcmp(first, second, 64) != 0);
}

/* The whole 16-bit range: the index stays within it, as the 15-bit draw guarantees. */
static void MakeRandomWidestRange(void)
{
    unsigned char *buf = malloc(32768);
    for (int i = 0; i < 3; i++) {
        const int n = MakeRandom(0, 32767, buf);
        CHECK(n >= 0 && n <= 32767);
    }
    free(buf);
}

/* The generator is seeded from the kernel too: two instances loaded in one second draw
 * different bytes. The second instance is a copy of the library under another name. */
static void LoadsInOneSecondDrawDifferentBytes(void)
{
    char copy[] = "/tmp/tarvos_copy_XXXXXX";
    const int fd = mkstemp(copy);
    FILE *in = fopen(g_library_path, "rb");
    FILE *out = fd >= 0 ? fdopen(fd, "wb") : NULL;
    CHECK(in != NULL && out != NULL);
    if (in == NULL || out == NULL)
        return;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0)
        fwrite(chunk, 1, n, out);
    fclose(in);
    fclose(out);
    for (int attempt = 0; attempt < 3; attempt++) {
        const time_t before = time(NULL);
        void *first = dlopen(g_library_path, RTLD_NOW | RTLD_LOCAL);
        void *second = dlopen(copy, RTLD_NOW | RTLD_LOCAL);
        const time_t loaded = time(NULL);
        CHECK(first != NULL && second != NULL);
        if (first == NULL || second == NULL)
            break;
        MakeRandomFn draw_first = (MakeRandomFn)dlsym(first, "MakeRandom");
        MakeRandomFn draw_second = (MakeRandomFn)dlsym(second, "MakeRandom");
        unsigned char a[33], b[33];
        CHECK(draw_first(32, 32, a) == 32);
        CHECK(draw_second(32, 32, b) == 32);
        dlclose(first);
        dlclose(second);
        if (before == loaded) {
            CHECK(memcmp(a, b, 32) != 0);
            unlink(copy);
            return;
        }
    }
    unlink(copy);
    CHECK(!"the loads never fell within one second");
}

/* ---- refused arguments ---- */

static void HostileKeyStores(void)
{
    unsigned char plain[3] = "abc", ref[8], out[8], key[1000];
    memset(key, 0x5A, sizeof key);
    CHECK(Store(0, "0102030405") == 1);
    CHECK(TRVf2(plain, 3, ref, 0) == 8);
    struct {
        int slot, len, result;
    } cases[] = {
        {6, 5, 0}, {-1, 5, 0}, {1000, 5, 0}, {0x10000, 5, 0}, /* TRVf1 takes its slot whole */
        {0, 130, 0}, {0, 1000, 0}, {0, INT_MAX, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        CHECK(TRVf1(key, cases[i].slot, cases[i].len) == cases[i].result);
        CHECK(TRVf2(plain, 3, out, 0) == 8);
        CHECK(memcmp(out, ref, 8) == 0); /* slot 0 still holds its key */
    }
    CHECK(TRVf1(key, 0, 129) == 1);
    /* A length of 0 or less empties the slot; a negative one copies nothing. */
    const int empty_lengths[] = {0, -5, INT_MIN};
    for (size_t i = 0; i < sizeof empty_lengths / sizeof empty_lengths[0]; i++) {
        CHECK(Store(0, "0102030405") == 1);
        CHECK(TRVf1(key, 0, empty_lengths[i]) == 1);
        CHECK(TRVf2(plain, 3, out, 0) == 0);
        CHECK(TRVf3(ref, 8, out, 0) == 0);
    }
}

static void HostileMessageLengths(void)
{
    unsigned char buf[64];
    CHECK(Store(0, "0102030405") == 1);
    const int lengths[] = {-1, -8, INT_MIN, INT_MAX, INT_MAX - 7};
    for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; i++) {
        memset(buf, 0xEE, sizeof buf);
        CHECK(TRVf2(buf, lengths[i], buf, 0) == 0);
        CHECK(TRVf3(buf, lengths[i], buf, 0) == 0);
        CHECK(AllBytes(buf, sizeof buf, 0xEE));
    }
}

static void HostileRandomLengths(void)
{
    unsigned char buf[16];
    const int cases[][2] = {{-1, 5}, {5, -1}, {6, 5}, {0xFFFF, 5}, {0, 0x8000}, {-32768, -1}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        memset(buf, 0xEE, sizeof buf);
        CHECK(MakeRandom(cases[i][0], cases[i][1], buf) == -1);
        CHECK(AllBytes(buf, sizeof buf, 0xEE));
    }
    /* Only the low 16 bits count: 0x10005 is 5. */
    memset(buf, 0xEE, sizeof buf);
    CHECK(MakeRandom(0x10005, 0x20005, buf) == 5);
}

/* A rejected message leaves nothing decrypted in the caller's buffer. */
static void RejectedMessageIsWiped(void)
{
    unsigned char plain[32], cipher[40], out[40];
    memset(plain, 'P', sizeof plain);
    CHECK(Store(0, "0102030405") == 1);
    CHECK(TRVf2(plain, 32, cipher, 0) == 40);
    /* The last block decrypts to eight bytes of 8; flipping the block before it changes its
     * last byte: to 9 (no pad), or to 3 with the two bytes before it not 3 (a broken pad). */
    const struct {
        unsigned char flip;
        int final_writes;
    } cases[] = {{0x01, 0}, {0x0B, 5}};
    for (size_t i = 0; i < 2; i++) {
        unsigned char bad[40];
        memcpy(bad, cipher, 40);
        bad[31] ^= cases[i].flip;
        memset(out, 0xAA, sizeof out);
        CHECK(TRVf3(bad, 40, out, 0) == 0);
        const size_t wiped = 32 + (size_t)cases[i].final_writes;
        CHECK(AllBytes(out, wiped, 0));
        CHECK(AllBytes(out + wiped, 40 - wiped, 0xAA));
    }
}

struct Worker {
    int slot;
    int ok;
};

static void *Work(void *arg)
{
    struct Worker *w = arg;
    unsigned char key[16], plain[100], cipher[108], back[108], expected[108];
    for (int i = 0; i < 16; i++)
        key[i] = (unsigned char)(w->slot * 16 + i + 1);
    memset(plain, 'a' + w->slot, sizeof plain);
    w->ok = TRVf1(key, w->slot, 16) == 1 && TRVf2(plain, 100, expected, w->slot) == 104;
    for (int i = 0; i < 400 && w->ok; i++) {
        if (w->slot == 5) {
            unsigned char r[65];
            w->ok = MakeRandom(0, 64, r) >= 0;
            continue;
        }
        w->ok = TRVf2(plain, 100, cipher, w->slot) == 104 && memcmp(cipher, expected, 104) == 0 &&
                TRVf3(cipher, 104, back, w->slot) == 100 && memcmp(back, plain, 100) == 0;
    }
    return NULL;
}

static void ConcurrentCalls(void)
{
    pthread_t threads[6];
    struct Worker workers[6];
    for (int i = 0; i < 6; i++) {
        workers[i] = (struct Worker){i, 0};
        pthread_create(&threads[i], NULL, Work, &workers[i]);
    }
    for (int i = 0; i < 6; i++) {
        pthread_join(threads[i], NULL);
        CHECK(workers[i].ok);
    }
}

/* ---- key bytes in the library's memory ---- */

struct Segment {
    const char *name;
    uintptr_t start, end;
    const ElfW(Dyn) * dynamic;
    ElfW(Addr) base;
};

static int FindWritable(struct dl_phdr_info *info, size_t size, void *data)
{
    struct Segment *s = data;
    if (info->dlpi_name == NULL || strstr(info->dlpi_name, "libtarvos_c.so") == NULL)
        return 0;
    s->base = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
        if (ph->p_type == PT_LOAD && (ph->p_flags & PF_W)) {
            s->start = info->dlpi_addr + ph->p_vaddr;
            s->end = s->start + ph->p_memsz;
        }
        if (ph->p_type == PT_DYNAMIC)
            s->dynamic = (const ElfW(Dyn) *)(info->dlpi_addr + ph->p_vaddr);
    }
    return 1;
}

/* A plain scan of the whole segment, which crosses the gaps a sanitizer puts between globals. */
__attribute__((no_sanitize("address"))) static int LibraryDataHolds(const struct Segment *s,
                                                                    const unsigned char *bytes, size_t n)
{
    const volatile unsigned char *p = (const volatile unsigned char *)s->start;
    for (size_t at = 0; at + n <= s->end - s->start; at++) {
        size_t i = 0;
        while (i < n && p[at + i] == bytes[i])
            i++;
        if (i == n)
            return 1;
    }
    return 0;
}

/* Runs the library's unload steps where the loader would: its finalisers. */
static void RunFinalisers(const struct Segment *s)
{
    ElfW(Addr) array = 0;
    size_t bytes = 0;
    for (const ElfW(Dyn) *d = s->dynamic; d->d_tag != DT_NULL; d++) {
        if (d->d_tag == DT_FINI_ARRAY)
            array = d->d_un.d_ptr;
        else if (d->d_tag == DT_FINI_ARRAYSZ)
            bytes = d->d_un.d_val;
    }
    void (**fini)(void) = (void (**)(void))(array < s->base ? s->base + array : array);
    for (size_t i = bytes / sizeof *fini; i > 0; i--)
        fini[i - 1]();
}

static void KeyBytesDoNotStayBehind(void)
{
    struct Segment s = {0};
    CHECK(dl_iterate_phdr(FindWritable, &s) == 1);
    if (s.start == 0)
        return;
    unsigned char long_key[32], short_key[8];
    for (int i = 0; i < 32; i++)
        long_key[i] = (unsigned char)(0xC0 + i);
    memcpy(short_key, "\x91\x92\x93\x94\x95\x96\x97\x98", 8);
    CHECK(TRVf1(long_key, 2, 32) == 1);
    CHECK(LibraryDataHolds(&s, long_key, 32));
    CHECK(TRVf1(short_key, 2, 8) == 1);
    CHECK(!LibraryDataHolds(&s, long_key + 8, 24)); /* the old key's tail went with it */
    CHECK(LibraryDataHolds(&s, short_key, 8));
    RunFinalisers(&s);
    CHECK(!LibraryDataHolds(&s, short_key, 8));
}

/* MakeRandom called in the second of loading returns once that second has passed. */
static void MakeRandomWaitsOutTheLoadSecond(void)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        const time_t before = time(NULL);
        void *lib = Load();
        const time_t loaded = time(NULL);
        if (before == loaded) {
            unsigned char buf[9];
            struct timespec t0, t1;
            const double cpu_before = (double)clock() / CLOCKS_PER_SEC;
            clock_gettime(CLOCK_MONOTONIC, &t0);
            CHECK(MakeRandom(8, 8, buf) == 8);
            clock_gettime(CLOCK_MONOTONIC, &t1);
            const double cpu_after = (double)clock() / CLOCKS_PER_SEC;
            CHECK(time(NULL) > loaded);
            const double waited = (double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
            CHECK(waited < 1.1);
            /* It sleeps: the wait costs next to no processor time. */
            CHECK(waited < 0.2 || cpu_after - cpu_before < waited / 4);
            dlclose(lib);
            return;
        }
        dlclose(lib);
    }
    CHECK(!"the load never fell within one second");
}

/* ---- fork() ---- */

/* Twenty generator bytes, or all 0xEE when the draw fails. */
static void Draw20(unsigned char *out)
{
    unsigned char buf[21];
    memset(buf, 0xEE, sizeof buf);
    if (MakeRandom(20, 20, buf) != 20)
        memset(buf, 0xEE, sizeof buf);
    memcpy(out, buf, 20);
}

/* Parent and children start from one generator state; each child draws bytes of its own. */
static void ForkedChildrenDrawBytesOfTheirOwn(void)
{
    enum { CHILDREN = 2 };
    unsigned char drawn[CHILDREN + 1][20];
    int fds[2];
    CHECK(pipe(fds) == 0);
    pid_t pids[CHILDREN];
    for (int i = 0; i < CHILDREN; i++) {
        pids[i] = fork();
        if (pids[i] == 0) {
            unsigned char mine[20];
            Draw20(mine);
            _exit(write(fds[1], mine, sizeof mine) == (ssize_t)sizeof mine ? 0 : 1);
        }
        CHECK(pids[i] > 0);
    }
    close(fds[1]);
    Draw20(drawn[CHILDREN]);
    for (int i = 0; i < CHILDREN; i++) {
        int status = -1;
        CHECK(waitpid(pids[i], &status, 0) == pids[i] && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        CHECK(read(fds[0], drawn[i], 20) == 20);
    }
    close(fds[0]);
    for (int i = 0; i <= CHILDREN; i++) {
        CHECK(!AllBytes(drawn[i], 20, 0xEE));
        for (int j = i + 1; j <= CHILDREN; j++)
            CHECK(memcmp(drawn[i], drawn[j], 20) != 0);
    }
}

static atomic_int g_stop_hammer;

static void *Hammer(void *unused)
{
    (void)unused;
    unsigned char plain[256] = {0}, out[264], bytes[9];
    while (!atomic_load(&g_stop_hammer)) {
        TRVf2(plain, sizeof plain, out, 0);
        MakeRandom(8, 8, bytes);
    }
    return NULL;
}

/* Forks while another thread is inside the exports: every child finds the library usable, none
 * waits for a lock that no thread of its own holds. */
static void ForkWhileAnotherThreadIsInside(void)
{
    enum { CHILDREN = 50 };
    CHECK(Store(0, "0102030405060708") == 1);
    atomic_store(&g_stop_hammer, 0);
    pthread_t hammer;
    CHECK(pthread_create(&hammer, NULL, Hammer, NULL) == 0);
    pid_t pids[CHILDREN];
    for (int i = 0; i < CHILDREN; i++) {
        pids[i] = fork();
        if (pids[i] == 0) {
            unsigned char plain[5] = "child", out[8], back[8], bytes[9];
            int ok = TRVf2(plain, 5, out, 0) == 8 && TRVf3(out, 8, back, 0) == 5 && memcmp(back, plain, 5) == 0 &&
                     MakeRandom(8, 8, bytes) == 8;
            _exit(ok ? 0 : 1);
        }
        CHECK(pids[i] > 0);
    }
    atomic_store(&g_stop_hammer, 1);
    pthread_join(hammer, NULL);

    int left = CHILDREN, failed = 0;
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        for (int i = 0; i < CHILDREN; i++) {
            int status;
            if (pids[i] > 0 && waitpid(pids[i], &status, WNOHANG) == pids[i]) {
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    failed++;
                pids[i] = 0;
                left--;
            }
        }
        if (left > 0) {
            struct timespec pause = {0, 10000000L};
            nanosleep(&pause, NULL);
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while (left > 0 && now.tv_sec - start.tv_sec < 20);
    for (int i = 0; i < CHILDREN; i++)
        if (pids[i] > 0) {
            kill(pids[i], SIGKILL);
            waitpid(pids[i], NULL, 0);
        }
    if (left > 0)
        fprintf(stderr, "%d of %d children hung\n", left, CHILDREN);
    CHECK(left == 0);
    CHECK(failed == 0);
}

static int Finish(void)
{
    printf("%d passed, %d failed\n", g_checks - g_failures, g_failures);
    return g_failures == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--no-entropy") == 0) {
        g_library_path = argv[2];
        void *lib = Load();
        unsigned char buf[16], plain[4] = "text", cipher[8], back[8];
        memset(buf, 0xEE, sizeof buf);
        CHECK(MakeRandom(0, 8, buf) == -1);
        CHECK(AllBytes(buf, sizeof buf, 0xEE));
        CHECK(Store(0, "0102030405") == 1);
        CHECK(TRVf2(plain, 4, cipher, 0) == 8);
        CHECK(TRVf3(cipher, 8, back, 0) == 4);
        dlclose(lib);
        return Finish();
    }
    if (argc != 2) {
        fprintf(stderr, "usage: %s [--no-entropy] LIBRARY\n", argv[0]);
        return 2;
    }
    g_library_path = argv[1];
    MakeRandomWaitsOutTheLoadSecond();
    LoadsInOneSecondDrawDifferentBytes();
    void *lib = Load();
    PublishedVector();
    LengthsAndRoundTrips();
    ZeroIvAndIndependentMessages();
    SlotArgumentsUseTheLow16Bits();
    EmptySlotsAndKeysStartingWithZero();
    ShorterKeyReplacesLongerOne();
    DecryptEdgeCases();
    MakeRandomContract();
    MakeRandomWidestRange();
    HostileKeyStores();
    HostileMessageLengths();
    HostileRandomLengths();
    RejectedMessageIsWiped();
    ConcurrentCalls();
    ForkedChildrenDrawBytesOfTheirOwn();
    ForkWhileAnotherThreadIsInside();
    KeyBytesDoNotStayBehind(); /* runs the library's finalisers: last */
    dlclose(lib);
    return Finish();
}
