/* The algorithm-object layer: memory routines, tracked buffers, info lists, object checks,
 * method binding and the entry operations that dispatch to a bound instance. */
#define _DEFAULT_SOURCE
#include "objects.h"

#include <stdlib.h>
#include <string.h>

/* ---- memory ---- */

void *MemAlloc(size_t size)
{
    return malloc(size == 0 ? 1 : size);
}

void *MemRealloc(void *block, size_t size)
{
    if (size == 0)
        size = 1;
    if (block == NULL)
        return malloc(size);
    void *grown = realloc(block, size);
    if (grown == NULL)
        free(block);
    return grown;
}

void MemFree(void *block)
{
    free(block);
}

void MemFill(void *dst, int value, size_t len)
{
    if (len)
        memset(dst, value, len);
}

void MemCopy(void *dst, const void *src, size_t len)
{
    if (len)
        memcpy(dst, src, len);
}

void MemMove(void *dst, const void *src, size_t len)
{
    if (len)
        memmove(dst, src, len);
}

void MemWipeFree(void *block, size_t len)
{
    if (block == NULL)
        return;
    explicit_bzero(block, len);
    free(block);
}

/* ---- scratch buffers ---- */

static void CallRelease(ScratchBuffer *buf)
{
    if (buf->release && buf->ptr)
        buf->release(buf->ptr);
    buf->release = NULL;
}

void ScratchRelease(ScratchBuffer *buf)
{
    CallRelease(buf);
    MemWipeFree(buf->ptr, buf->len);
    buf->ptr = NULL;
    buf->len = 0;
}

Status ScratchResize(ScratchBuffer *buf, uint32_t size)
{
    CallRelease(buf);
    if (buf->ptr != NULL && buf->len == size)
        return ST_OK;
    if (buf->ptr)
        explicit_bzero(buf->ptr, buf->len);
    uint8_t *grown = MemRealloc(buf->ptr, size);
    buf->ptr = grown;
    if (grown == NULL) {
        buf->len = 0;
        return ST_NO_MEMORY;
    }
    MemFill(grown, 0, size);
    buf->len = size;
    return ST_OK;
}

/* ---- object checks ---- */

/* Only objects of this library carry the addresses of these two markers. */
static const char g_algorithm_marker = 'A';
static const char g_key_marker = 'K';

Status CheckAlgorithmObject(const AlgorithmObject *obj)
{
    if (obj == NULL || obj->self != obj || obj->tag != &g_algorithm_marker)
        return ST_BAD_OBJECT;
    return ST_OK;
}

Status CheckKeyObject(const KeyObject *key)
{
    if (key == NULL)
        return ST_OK;
    if (key->self != key || key->tag != &g_key_marker)
        return ST_BAD_KEY;
    return ST_OK;
}

Status CheckRandomObject(const AlgorithmObject *obj)
{
    if (obj == NULL)
        return ST_OK;
    return CheckAlgorithmObject(obj) == ST_OK ? ST_OK : ST_BAD_RANDOM;
}

/* ---- tracked memory ---- */

static Status AppendResource(ResourceList *list, void *ptr, uint32_t len)
{
    if (list->count + 1 > list->capacity) {
        uint32_t capacity = list->count + 10;
        ResourceEntry *entries = MemAlloc(capacity * sizeof *entries);
        if (entries == NULL)
            return ST_NO_MEMORY;
        MemCopy(entries, list->entries, list->count * sizeof *entries);
        MemWipeFree(list->entries, list->capacity * sizeof *entries);
        list->entries = entries;
        list->capacity = capacity;
    }
    list->entries[list->count].ptr = ptr;
    list->entries[list->count].len = len;
    list->entries[list->count].release = NULL;
    list->count++;
    return ST_OK;
}

Status TrackedAlloc(ObjectCore *obj, void **out, uint32_t size)
{
    void *block = MemAlloc(size);
    *out = block;
    if (block == NULL)
        return ST_NO_MEMORY;
    if (AppendResource(&obj->resources, block, size) != ST_OK) {
        MemWipeFree(block, size);
        *out = NULL;
        return ST_NO_MEMORY;
    }
    return ST_OK;
}

Status TrackedCopy(ObjectCore *obj, void **out, const void *src, uint32_t size)
{
    Status st = TrackedAlloc(obj, out, size);
    if (st == ST_OK)
        MemCopy(*out, src, size);
    return st;
}

Status TrackedRealloc(ObjectCore *obj, void **buffer, uint32_t size)
{
    ResourceEntry *entry = NULL;
    for (uint32_t i = 0; *buffer != NULL && i < obj->resources.count; i++) {
        if (obj->resources.entries[i].ptr == *buffer) {
            entry = &obj->resources.entries[i];
            break;
        }
    }
    void *grown = MemRealloc(*buffer, size);
    *buffer = grown;
    if (grown == NULL) {
        if (entry)
            entry->ptr = NULL;
        return ST_NO_MEMORY;
    }
    if (entry) {
        entry->ptr = grown;
        entry->len = size;
        return ST_OK;
    }
    if (AppendResource(&obj->resources, grown, size) != ST_OK) {
        MemWipeFree(grown, size);
        *buffer = NULL;
        return ST_NO_MEMORY;
    }
    return ST_OK;
}

void ReleaseResources(ResourceList *list)
{
    for (uint32_t i = 0; i < list->count; i++) {
        ResourceEntry *e = &list->entries[i];
        if (e->ptr == NULL)
            continue;
        if (e->release)
            e->release(e->ptr);
        else
            MemWipeFree(e->ptr, e->len);
        e->ptr = NULL;
    }
    list->count = 0;
}

/* ---- info lists ---- */

Status AddInfo(ObjectCore *obj, const InfoTypeRecord *type, void *value)
{
    void *entries = obj->infos.entries;
    Status st = TrackedRealloc(obj, &entries, (obj->infos.count + 1) * (uint32_t)sizeof(InfoEntry));
    if (st != ST_OK) {
        /* The old array went with the failed reallocation: leave an empty list, not a dangling one. */
        obj->infos.entries = NULL;
        obj->infos.count = 0;
        return st;
    }
    obj->infos.entries = entries;
    obj->infos.entries[obj->infos.count].type = type;
    obj->infos.entries[obj->infos.count].value = value;
    obj->infos.count++;
    return ST_OK;
}

Status FindInfo(const ObjectCore *obj, const InfoTypeRecord *type, void **value)
{
    for (uint32_t i = 0; i < obj->infos.count; i++) {
        if (obj->infos.entries[i].type == type) {
            *value = obj->infos.entries[i].value;
            return ST_OK;
        }
    }
    return ST_NOT_FOUND;
}

void ResetInfos(ObjectCore *obj)
{
    ReleaseResources(&obj->resources);
    obj->infos.entries = NULL;
    obj->infos.count = 0;
}

Status GetKeyInfo(KeyObject *key, const void **value, const InfoTypeRecord *type)
{
    if (key == NULL)
        return ST_BAD_KEY;
    if (key->core.infos.count == 0)
        return ST_KEY_EMPTY;
    void *found;
    if (FindInfo(&key->core, type, &found) == ST_OK) {
        *value = found;
        return ST_OK;
    }
    if (type->convert == NULL)
        return ST_KEY_UNDERIVABLE;
    Status st = type->convert(value, key);
    if (st != ST_OK)
        return st;
    return AddInfo(&key->core, type, (void *)*value);
}

Status InfoQuery(void)
{
    return ST_QUERY;
}

/* ---- the key-bytes info type ---- */

static Status KeyBytesAdd(KeyObject *key, const void *value)
{
    const KeyItem *item = value;
    void *copy;
    Status st = TrackedCopy(&key->core, &copy, item->bytes, item->len);
    if (st != ST_OK)
        return st;
    KeyItem *record;
    st = TrackedAlloc(&key->core, (void **)&record, sizeof *record);
    if (st != ST_OK)
        return st;
    record->bytes = copy;
    record->len = item->len;
    return AddInfo(&key->core, &KeyBytesInfoRecord, record);
}

static Status KeyBytesConvert(const void **out, KeyObject *key)
{
    return ST_KEY_UNDERIVABLE;
}

const InfoTypeRecord KeyBytesInfoRecord = {
    .add_key_info = KeyBytesAdd,
    .convert = KeyBytesConvert,
};

int KeyBytesInfo(const InfoTypeRecord **record)
{
    *record = &KeyBytesInfoRecord;
    return INFO_KEY;
}

/* ---- objects ---- */

Status CreateAlgorithmObject(AlgorithmObject **out)
{
    AlgorithmObject *obj = MemAlloc(sizeof *obj);
    *out = obj;
    if (obj == NULL)
        return ST_NO_MEMORY;
    MemFill(obj, 0, sizeof *obj);
    obj->tag = &g_algorithm_marker;
    obj->self = obj;
    return ST_OK;
}

static void ReleaseCore(ObjectCore *core)
{
    ScratchRelease(&core->scratch.buf);
    ReleaseResources(&core->resources);
    MemWipeFree(core->resources.entries, core->resources.capacity * sizeof(ResourceEntry));
    core->resources.entries = NULL;
}

void DestroyAlgorithmObject(AlgorithmObject **handle)
{
    if (handle == NULL)
        return;
    AlgorithmObject *obj = *handle;
    *handle = NULL;
    if (CheckAlgorithmObject(obj) != ST_OK)
        return;
    obj->self = NULL;
    ScratchRelease(&obj->core.scratch.buf);
    if (obj->instance) {
        obj->instance->dispatch(obj->instance);
        MemFree(obj->instance);
    }
    ReleaseCore(&obj->core);
    MemWipeFree(obj, sizeof *obj);
}

Status CreateKeyObject(KeyObject **out)
{
    KeyObject *key = MemAlloc(sizeof *key);
    *out = key;
    if (key == NULL)
        return ST_NO_MEMORY;
    MemFill(key, 0, sizeof *key);
    key->tag = &g_key_marker;
    key->self = key;
    return ST_OK;
}

void DestroyKeyObject(KeyObject **handle)
{
    if (handle == NULL || *handle == NULL)
        return;
    KeyObject *key = *handle;
    *handle = NULL;
    if (CheckKeyObject(key) != ST_OK)
        return;
    key->self = NULL;
    ReleaseCore(&key->core);
    MemWipeFree(key, sizeof *key);
}

Status SetKeyInfo(KeyObject *key, InfoType type, const void *value)
{
    if (CheckKeyObject(key) != ST_OK)
        return ST_BAD_KEY;
    const InfoTypeRecord *record = NULL;
    int kind = type(&record);
    if (kind == INFO_ALGORITHM)
        return ST_WRONG_KIND;
    if (kind != INFO_KEY || record == NULL || record->add_key_info == NULL)
        return ST_BAD_INFO_TYPE;
    if (key == NULL)
        return ST_BAD_KEY;
    if (key->core.infos.count > 0)
        return ST_KEY_PRESENT;
    return record->add_key_info(key, value);
}

Status SetAlgorithmInfo(AlgorithmObject *obj, InfoType type, const void *value)
{
    Status st = CheckAlgorithmObject(obj);
    if (st != ST_OK)
        return st;
    const InfoTypeRecord *record = NULL;
    if (type(&record) != INFO_ALGORITHM || record == NULL || record->add_info == NULL)
        return ST_BAD_INFO_TYPE;
    if (obj->core.infos.count > 0 && !(record->late_flag && (obj->flags & record->late_flag)))
        return ST_INFO_PRESENT;
    st = record->add_info(record, obj, value);
    if (st != ST_OK)
        return st;
    if (record->make_instance) {
        MethodInstance *inst = record->make_instance(record, obj);
        if (inst == NULL)
            return ST_NO_MEMORY;
        obj->instance = inst;
    }
    return ST_OK;
}

/* ---- dispatch ---- */

void DispatchDestroy(MethodInstance *inst)
{
    if (inst->table->destroy)
        inst->table->destroy(inst);
}

/* The checks every entry operation makes on the bound instance. */
static Status BoundInstance(const AlgorithmObject *obj, MethodInstance **inst)
{
    if (obj->instance == NULL)
        return ST_NO_INSTANCE;
    if (obj->instance->dispatch != DispatchDestroy)
        return ST_WRONG_KIND;
    *inst = obj->instance;
    return ST_OK;
}

static Status Marked(AlgorithmObject *obj, Status st)
{
    if (st == ST_OK)
        obj->flags |= OBJ_INITIALISED;
    return st;
}

Status InitAlgorithm(AlgorithmObject *obj)
{
    MethodInstance *inst;
    Status st = CheckAlgorithmObject(obj);
    if (st == ST_OK)
        st = BoundInstance(obj, &inst);
    if (st != ST_OK)
        return st;
    if (inst->table->init == NULL)
        return ST_WRONG_KIND;
    return Marked(obj, inst->table->init(inst, NULL, NULL));
}

static Status KeyedInit(AlgorithmObject *obj, KeyObject *key, MethodList list, void *ctx_value, int encrypt)
{
    MethodInstance *inst;
    Status st = CheckAlgorithmObject(obj);
    if (st != ST_OK)
        return st;
    if (CheckKeyObject(key) != ST_OK)
        return ST_BAD_KEY;
    st = BoundInstance(obj, &inst);
    if (st != ST_OK)
        return st;
    Status (*slot)(MethodInstance *, KeyObject *, MethodList, void *) =
        encrypt ? inst->table->encrypt_init : inst->table->decrypt_init;
    if (slot == NULL)
        return ST_WRONG_KIND;
    return Marked(obj, slot(inst, key, list, ctx_value));
}

Status EncryptInit(AlgorithmObject *obj, KeyObject *key, MethodList list, void *ctx_value)
{
    return KeyedInit(obj, key, list, ctx_value, 1);
}

Status DecryptInit(AlgorithmObject *obj, KeyObject *key, MethodList list, void *ctx_value)
{
    return KeyedInit(obj, key, list, ctx_value, 0);
}

/* Checks shared by the updates and finals. */
static Status ReadyForData(AlgorithmObject *obj, const AlgorithmObject *random, MethodInstance **inst)
{
    Status st = CheckAlgorithmObject(obj);
    if (st != ST_OK)
        return st;
    st = CheckRandomObject(random);
    if (st != ST_OK)
        return st;
    st = BoundInstance(obj, inst);
    if (st != ST_OK)
        return st;
    if (!(obj->flags & OBJ_INITIALISED))
        return ST_NOT_INITIALISED;
    return ST_OK;
}

Status EncryptUpdate(AlgorithmObject *obj, uint8_t *out, uint32_t *out_len, uint32_t limit,
                     const uint8_t *in, uint32_t in_len, AlgorithmObject *random, void *ctx_value)
{
    MethodInstance *inst;
    Status st = ReadyForData(obj, random, &inst);
    if (st != ST_OK)
        return st;
    if (inst->table->encrypt_update == NULL)
        return ST_WRONG_KIND;
    return inst->table->encrypt_update(inst, out, out_len, limit, in, in_len, random, ctx_value);
}

Status DecryptUpdate(AlgorithmObject *obj, uint8_t *out, uint32_t *out_len, uint32_t limit,
                     const uint8_t *in, uint32_t in_len, AlgorithmObject *random, void *ctx_value)
{
    MethodInstance *inst;
    Status st = ReadyForData(obj, random, &inst);
    if (st != ST_OK)
        return st;
    if (inst->table->decrypt_update == NULL)
        return ST_WRONG_KIND;
    return inst->table->decrypt_update(inst, out, out_len, limit, in, in_len, random, ctx_value);
}

Status EncryptFinal(AlgorithmObject *obj, uint8_t *out, uint32_t *out_len, uint32_t limit,
                    AlgorithmObject *random, void *ctx_value)
{
    MethodInstance *inst;
    Status st = ReadyForData(obj, random, &inst);
    if (st != ST_OK)
        return st;
    if (inst->table->encrypt_final == NULL)
        return ST_WRONG_KIND;
    return inst->table->encrypt_final(inst, out, out_len, limit, random, ctx_value);
}

Status DecryptFinal(AlgorithmObject *obj, uint8_t *out, uint32_t *out_len, uint32_t limit,
                    AlgorithmObject *random, void *ctx_value)
{
    MethodInstance *inst;
    Status st = ReadyForData(obj, random, &inst);
    if (st != ST_OK)
        return st;
    if (inst->table->decrypt_final == NULL)
        return ST_WRONG_KIND;
    return inst->table->decrypt_final(inst, out, out_len, limit, random, ctx_value);
}

/* The random operations answer an invalid object with 539 and an uninitialised one with 538. */
static Status RandomReady(AlgorithmObject *obj, int need_init, MethodInstance **inst)
{
    if (CheckAlgorithmObject(obj) != ST_OK)
        return ST_BAD_RANDOM;
    Status st = BoundInstance(obj, inst);
    if (st != ST_OK)
        return st;
    if (need_init && !(obj->flags & OBJ_INITIALISED))
        return ST_RANDOM_NOT_INITIALISED;
    return ST_OK;
}

Status RandomInit(AlgorithmObject *obj, MethodList list, void *ctx_value)
{
    MethodInstance *inst;
    Status st = RandomReady(obj, 0, &inst);
    if (st != ST_OK)
        return st;
    if (inst->table->init == NULL)
        return ST_WRONG_KIND;
    return Marked(obj, inst->table->init(inst, list, ctx_value));
}

Status RandomUpdate(AlgorithmObject *obj, const uint8_t *seed, uint32_t len, void *ctx_value)
{
    MethodInstance *inst;
    Status st = RandomReady(obj, 1, &inst);
    if (st != ST_OK)
        return st;
    if (inst->table->seed == NULL)
        return ST_WRONG_KIND;
    return inst->table->seed(inst, seed, len, ctx_value);
}

Status RandomGenerate(AlgorithmObject *obj, uint8_t *out, uint32_t len, void *ctx_value)
{
    MethodInstance *inst;
    Status st = RandomReady(obj, 1, &inst);
    if (st != ST_OK)
        return st;
    if (inst->table->generate == NULL)
        return ST_WRONG_KIND;
    return inst->table->generate(inst, out, len, ctx_value);
}

/* ---- method binding ---- */

static int StopsTheWalk(Status st)
{
    return st == ST_NO_MEMORY || st == ST_METHOD_1 || st == ST_METHOD_18;
}

Status FindMethod(MethodInstance *inst, BindingRecord *binding, uint32_t direction, KeyObject *key,
                  uint32_t pass, MethodList list, void *ctx_value)
{
    Status result = ST_NO_METHOD;
    for (size_t i = 0; list != NULL && list[i] != NULL; i++) {
        const AlgorithmMethod *m = list[i];
        if (m->raw_type != binding->raw_type || m->direction != direction)
            continue;
        const void *key_info = NULL;
        if (m->key_type) {
            Status st = GetKeyInfo(key, &key_info, m->key_type);
            if (st != ST_OK) {
                if (StopsTheWalk(st))
                    return st;
                result = st;
                continue;
            }
        }
        Status st = binding->bind(binding, key_info, pass, m, inst->owner, ctx_value);
        if (st == ST_OK) {
            binding->bound = m->handlers;
            return ST_OK;
        }
        if (StopsTheWalk(st))
            return st;
        result = st;
    }
    return result;
}

Status MapMethodStatus(int code)
{
    static const Status table[] = {
        ST_OK, ST_METHOD_1, ST_METHOD_FAILED, ST_METHOD_3, ST_METHOD_4, ST_BAD_DATA, ST_BAD_LENGTH,
        ST_METHOD_7, ST_METHOD_FAILED, ST_NOT_FOUND, ST_OUTPUT_SMALL, ST_BAD_HOLD_BACK, ST_METHOD_12,
        ST_METHOD_13, ST_METHOD_FAILED, ST_OUT_OF_RANGE, ST_NO_MEMORY, ST_METHOD_17, ST_METHOD_18,
        ST_METHOD_19, ST_METHOD_20,
    };
    if (code < 0 || (size_t)code >= sizeof table / sizeof table[0])
        return ST_METHOD_FAILED;
    return table[code];
}

/* ---- the generic instance ---- */

typedef struct MethodWrapper {
    MethodInstance base;
    BindingRecord binding;
    ScratchBuffer context;
} MethodWrapper;

static MethodWrapper *AsWrapper(BindingRecord *binding)
{
    return (MethodWrapper *)((char *)binding - offsetof(MethodWrapper, binding));
}

static Status WrapperBind(BindingRecord *binding, const void *key_info, uint32_t pass,
                          const AlgorithmMethod *method, ScratchArea *owner, void *ctx_value)
{
    MethodWrapper *w = AsWrapper(binding);
    const MethodHandlers *h = method->handlers;
    uint32_t size = 0;
    int code = h->context_size(&size, NULL, binding->params, method, owner);
    if (code != MC_OK)
        return MapMethodStatus(code);
    Status st = ScratchResize(&w->context, size);
    if (st != ST_OK)
        return st;
    if (h->install_cleanup)
        h->install_cleanup(&w->context);
    return MapMethodStatus(h->init(w->context.ptr, NULL, binding->params, 0, method, owner, ctx_value));
}

static void WrapperDestroy(MethodInstance *inst)
{
    ScratchRelease(&((MethodWrapper *)inst)->context);
}

static Status WrapperInit(MethodInstance *inst, MethodList list, void *ctx_value)
{
    MethodWrapper *w = (MethodWrapper *)inst;
    return FindMethod(inst, &w->binding, DIR_DECRYPT, NULL, 0, list, ctx_value);
}

static Status WrapperSeed(MethodInstance *inst, const uint8_t *in, uint32_t len, void *ctx_value)
{
    MethodWrapper *w = (MethodWrapper *)inst;
    if (w->binding.bound == NULL || w->binding.bound->seed == NULL)
        return ST_NO_INSTANCE;
    return MapMethodStatus(w->binding.bound->seed(w->context.ptr, in, len, ctx_value));
}

static Status WrapperGenerate(MethodInstance *inst, uint8_t *out, uint32_t len, void *ctx_value)
{
    MethodWrapper *w = (MethodWrapper *)inst;
    if (w->binding.bound == NULL || w->binding.bound->generate == NULL)
        return ST_NO_INSTANCE;
    return MapMethodStatus(w->binding.bound->generate(w->context.ptr, out, len, ctx_value));
}

static const InstanceHandlerTable g_wrapper_table = {
    .destroy = WrapperDestroy,
    .init = WrapperInit,
    .seed = WrapperSeed,
    .generate = WrapperGenerate,
};

MethodInstance *MakeMethodWrapper(const InfoTypeRecord *type, AlgorithmObject *obj)
{
    void *value;
    if (FindInfo(&obj->core, type, &value) != ST_OK)
        return NULL;
    MethodWrapper *w = MemAlloc(sizeof *w);
    if (w == NULL)
        return NULL;
    MemFill(w, 0, sizeof *w);
    w->base.dispatch = DispatchDestroy;
    w->base.owner = &obj->core.scratch;
    w->base.table = &g_wrapper_table;
    w->binding.raw_type = type;
    w->binding.params = value;
    w->binding.bind = WrapperBind;
    return &w->base;
}
