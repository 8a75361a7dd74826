/* The algorithm-object layer: opaque algorithm and key objects, info types that carry
 * parameters in, method lists that concrete algorithms plug into, numeric statuses out. */
#ifndef TARVOS_OBJECTS_H
#define TARVOS_OBJECTS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t Status;

/* Statuses of the layer; 0 is success. */
enum {
    ST_OK = 0,
    ST_INFO_PRESENT = 512,       /* the object already holds an info */
    ST_OUT_OF_RANGE = 513,       /* a parameter value out of range */
    ST_NOT_INITIALISED = 514,    /* update or final before a successful init */
    ST_NO_INSTANCE = 515,        /* no instance bound; a late-settable type refused */
    ST_BAD_OBJECT = 516,
    ST_WRONG_KIND = 517,
    ST_NO_MEMORY = 518,
    ST_METHOD_1 = 519,
    ST_METHOD_FAILED = 520,      /* method codes 2, 8, 14 and codes outside the table */
    ST_METHOD_3 = 521,
    ST_METHOD_4 = 522,
    ST_METHOD_18 = 523,
    ST_BAD_DATA = 524,
    ST_BAD_LENGTH = 525,
    ST_KEY_PRESENT = 526,
    ST_METHOD_13 = 527,
    ST_METHOD_12 = 528,
    ST_KEY_EMPTY = 529,
    ST_BAD_KEY = 530,
    ST_BAD_INFO_TYPE = 531,
    ST_METHOD_7 = 533,
    ST_BAD_HOLD_BACK = 534,
    ST_NOT_FOUND = 535,          /* info not found; key or parameter out of range for a cipher */
    ST_OUTPUT_SMALL = 536,
    ST_RANDOM_NOT_INITIALISED = 538,
    ST_BAD_RANDOM = 539,
    ST_QUERY = 541,              /* the query slot of every info type; RC5 parameters out of range */
    ST_KEY_UNDERIVABLE = 542,
    ST_NO_METHOD = 545,
    ST_METHOD_17 = 547,
    ST_METHOD_19 = 550,
    ST_METHOD_20 = 551
};

/* Method codes: what a method's handlers return; MapMethodStatus turns them into statuses. */
enum {
    MC_OK = 0,
    MC_BAD_DATA = 5,
    MC_BAD_LENGTH = 6,
    MC_OUT_OF_RANGE = 9,
    MC_OUTPUT_SMALL = 10,
    MC_BAD_HOLD_BACK = 11,
    MC_NO_MEMORY = 16
};

/* Object flags. */
enum {
    OBJ_INITIALISED = 1,
    OBJ_NEW_IV_ALLOWED = 2
};

typedef struct AlgorithmObject AlgorithmObject;
typedef struct KeyObject KeyObject;
typedef struct InfoTypeRecord InfoTypeRecord;
typedef struct MethodInstance MethodInstance;
typedef struct AlgorithmMethod AlgorithmMethod;
typedef struct MethodHandlers MethodHandlers;
typedef struct InstanceHandlerTable InstanceHandlerTable;

/* A null-terminated array of method pointers; its order decides ties. */
typedef const AlgorithmMethod *const *MethodList;

/* ---- memory ---- */

void *MemAlloc(size_t size);
void *MemRealloc(void *block, size_t size);
void MemFree(void *block);
void MemFill(void *dst, int value, size_t len);
void MemCopy(void *dst, const void *src, size_t len);
void MemMove(void *dst, const void *src, size_t len);
/* Zeroes len bytes with a store the compiler cannot drop, then frees. */
void MemWipeFree(void *block, size_t len);

typedef void (*ReleaseFunction)(void *ptr);

typedef struct ScratchBuffer {
    uint8_t *ptr;
    uint32_t len;
    ReleaseFunction release;
} ScratchBuffer;

void ScratchRelease(ScratchBuffer *buf);
Status ScratchResize(ScratchBuffer *buf, uint32_t size);

typedef struct ScratchArea {
    uint32_t reserved;
    ScratchBuffer buf;
} ScratchArea;

typedef struct ResourceEntry {
    void *ptr;
    uint32_t len;
    ReleaseFunction release;
} ResourceEntry;

typedef struct ResourceList {
    uint32_t count;
    uint32_t capacity;
    ResourceEntry *entries;
} ResourceList;

typedef struct InfoEntry {
    const InfoTypeRecord *type;
    void *value;
} InfoEntry;

typedef struct InfoList {
    uint32_t count;
    InfoEntry *entries;
} InfoList;

/* What algorithm and key objects share: their tracked memory, their infos, their scratch area. */
typedef struct ObjectCore {
    ResourceList resources;
    InfoList infos;
    ScratchArea scratch;
} ObjectCore;

struct AlgorithmObject {
    ObjectCore core;
    MethodInstance *instance;
    uint32_t flags;
    const void *tag;
    AlgorithmObject *self;
};

struct KeyObject {
    ObjectCore core;
    const void *tag;
    KeyObject *self;
};

/* ---- info types ---- */

/* An info type delivers its record and answers 0 for an algorithm info type, 1 for a key info type. */
typedef int (*InfoType)(const InfoTypeRecord **record);

enum { INFO_ALGORITHM = 0, INFO_KEY = 1 };

struct InfoTypeRecord {
    /* algorithm info types */
    Status (*add_info)(const InfoTypeRecord *type, AlgorithmObject *obj, const void *value);
    MethodInstance *(*make_instance)(const InfoTypeRecord *type, AlgorithmObject *obj);
    Status (*query)(void);
    /* a type that may be given to an object that already holds an info, while this flag is set */
    uint32_t late_flag;
    /* key info types */
    Status (*add_key_info)(KeyObject *key, const void *value);
    Status (*convert)(const void **out, KeyObject *key);
};

/* The value of the key-bytes info type. */
typedef struct KeyItem {
    const uint8_t *bytes;
    uint32_t len;
} KeyItem;

int KeyBytesInfo(const InfoTypeRecord **record);
extern const InfoTypeRecord KeyBytesInfoRecord;

/* Every info type's query slot. */
Status InfoQuery(void);

/* ---- methods ---- */

struct AlgorithmMethod {
    const InfoTypeRecord *raw_type;
    uint32_t direction;              /* 1 encrypt, 0 decrypt */
    const InfoTypeRecord *key_type;  /* null when the method needs no key */
    const MethodHandlers *handlers;
};

enum { DIR_DECRYPT = 0, DIR_ENCRYPT = 1 };

/* A method's handlers. Every kind fills context size and init; the generator fills seed,
 * generate and the cleanup installer; the ciphers fill update, final, output and block size. */
struct MethodHandlers {
    int (*context_size)(uint32_t *size, const void *key_info, const void *params,
                        const AlgorithmMethod *method, ScratchArea *owner);
    int (*init)(void *ctx, const void *key_info, const void *params, uint32_t hold_back,
                const AlgorithmMethod *method, ScratchArea *owner, void *ctx_value);
    int (*seed)(void *ctx, const uint8_t *in, uint32_t len, void *ctx_value);
    int (*generate)(void *ctx, uint8_t *out, uint32_t len, void *ctx_value);
    int (*update)(void *ctx, uint8_t *out, uint32_t *out_len, uint32_t limit,
                  const uint8_t *in, uint32_t in_len, void *ctx_value);
    int (*final)(void *ctx, uint8_t *out, uint32_t *out_len, uint32_t limit, void *ctx_value);
    int (*output_size)(uint32_t *size, uint32_t n);
    int (*block_size)(uint32_t *size);
    void (*install_cleanup)(ScratchBuffer *ctx);
};

typedef struct BindingRecord BindingRecord;
typedef Status (*BindFunction)(BindingRecord *binding, const void *key_info, uint32_t pass,
                               const AlgorithmMethod *method, ScratchArea *owner, void *ctx_value);

/* What an instance matches methods with, and what a successful bind leaves in it. */
struct BindingRecord {
    const MethodHandlers *bound;
    const InfoTypeRecord *raw_type;
    void *params;
    BindFunction bind;
};

/* ---- instances ---- */

/* Every instance begins with these three fields. */
struct MethodInstance {
    void (*dispatch)(MethodInstance *inst);  /* the shared destroy dispatcher; marks a well-formed instance */
    ScratchArea *owner;
    const InstanceHandlerTable *table;
};

void DispatchDestroy(MethodInstance *inst);

/* The slots the entry operations call. A kind leaves null what it does not answer; the entry
 * operations refuse a null slot as the wrong kind. */
struct InstanceHandlerTable {
    void (*destroy)(MethodInstance *inst);                                             /* slot 0 */
    Status (*init)(MethodInstance *inst, MethodList list, void *ctx_value);            /* slot 1 */
    Status (*block_size)(MethodInstance *inst, uint32_t *size);                        /* slot 1, ciphers */
    Status (*encrypt_init)(MethodInstance *inst, KeyObject *key, MethodList list, void *ctx_value);
    Status (*decrypt_init)(MethodInstance *inst, KeyObject *key, MethodList list, void *ctx_value);
    Status (*seed)(MethodInstance *inst, const uint8_t *in, uint32_t len, void *ctx_value); /* slot 2 */
    Status (*generate)(MethodInstance *inst, uint8_t *out, uint32_t len, void *ctx_value);  /* slot 3 */
    Status (*encrypt_update)(MethodInstance *inst, uint8_t *out, uint32_t *out_len, uint32_t limit,
                             const uint8_t *in, uint32_t in_len, AlgorithmObject *random, void *ctx_value);
    Status (*decrypt_update)(MethodInstance *inst, uint8_t *out, uint32_t *out_len, uint32_t limit,
                             const uint8_t *in, uint32_t in_len, AlgorithmObject *random, void *ctx_value);
    Status (*encrypt_final)(MethodInstance *inst, uint8_t *out, uint32_t *out_len, uint32_t limit,
                            AlgorithmObject *random, void *ctx_value);
    Status (*decrypt_final)(MethodInstance *inst, uint8_t *out, uint32_t *out_len, uint32_t limit,
                            AlgorithmObject *random, void *ctx_value);
};

/* ---- entry operations ---- */

Status CreateAlgorithmObject(AlgorithmObject **out);
void DestroyAlgorithmObject(AlgorithmObject **handle);
Status CheckAlgorithmObject(const AlgorithmObject *obj);
Status SetAlgorithmInfo(AlgorithmObject *obj, InfoType type, const void *value);
Status InitAlgorithm(AlgorithmObject *obj);
Status EncryptInit(AlgorithmObject *obj, KeyObject *key, MethodList list, void *ctx_value);
Status DecryptInit(AlgorithmObject *obj, KeyObject *key, MethodList list, void *ctx_value);
Status EncryptUpdate(AlgorithmObject *obj, uint8_t *out, uint32_t *out_len, uint32_t limit,
                     const uint8_t *in, uint32_t in_len, AlgorithmObject *random, void *ctx_value);
Status DecryptUpdate(AlgorithmObject *obj, uint8_t *out, uint32_t *out_len, uint32_t limit,
                     const uint8_t *in, uint32_t in_len, AlgorithmObject *random, void *ctx_value);
Status EncryptFinal(AlgorithmObject *obj, uint8_t *out, uint32_t *out_len, uint32_t limit,
                    AlgorithmObject *random, void *ctx_value);
Status DecryptFinal(AlgorithmObject *obj, uint8_t *out, uint32_t *out_len, uint32_t limit,
                    AlgorithmObject *random, void *ctx_value);

Status CreateKeyObject(KeyObject **out);
void DestroyKeyObject(KeyObject **handle);
Status CheckKeyObject(const KeyObject *key);
Status SetKeyInfo(KeyObject *key, InfoType type, const void *value);

Status RandomInit(AlgorithmObject *obj, MethodList list, void *ctx_value);
Status RandomUpdate(AlgorithmObject *obj, const uint8_t *seed, uint32_t len, void *ctx_value);
Status RandomGenerate(AlgorithmObject *obj, uint8_t *out, uint32_t len, void *ctx_value);
Status CheckRandomObject(const AlgorithmObject *obj);

/* ---- internal operations for the algorithm modules ---- */

Status TrackedAlloc(ObjectCore *obj, void **out, uint32_t size);
Status TrackedCopy(ObjectCore *obj, void **out, const void *src, uint32_t size);
Status TrackedRealloc(ObjectCore *obj, void **buffer, uint32_t size);
void ReleaseResources(ResourceList *list);
Status AddInfo(ObjectCore *obj, const InfoTypeRecord *type, void *value);
Status FindInfo(const ObjectCore *obj, const InfoTypeRecord *type, void **value);
Status GetKeyInfo(KeyObject *key, const void **value, const InfoTypeRecord *type);
void ResetInfos(ObjectCore *obj);
Status FindMethod(MethodInstance *inst, BindingRecord *binding, uint32_t direction, KeyObject *key,
                  uint32_t pass, MethodList list, void *ctx_value);
Status MapMethodStatus(int code);

/* The generic instance, made by the generator's info type: binds its method at init and hands
 * seeds and requests for output to it. */
MethodInstance *MakeMethodWrapper(const InfoTypeRecord *type, AlgorithmObject *obj);

#ifdef __cplusplus
}
#endif

#endif
