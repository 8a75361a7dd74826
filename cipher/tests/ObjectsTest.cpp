// The object layer: its checks, statuses, key objects, method binding and tracked memory.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

const Bytes kIv(8, 0);
const Rc5Params kRc5{16, 16, 32, kIv.data()};

TEST(CipherObjects, SecondInfoIsRefusedAndChangesNothing)
{
    Objects o;
    ASSERT_EQ(SetAlgorithmInfo(o.obj, Rc5CbcPadInfo, &kRc5), ST_OK);
    MethodInstance* bound = o.obj->instance;
    EXPECT_EQ(SetAlgorithmInfo(o.obj, Rc5CbcPadInfo, &kRc5), ST_INFO_PRESENT);
    EXPECT_EQ(SetAlgorithmInfo(o.obj, DesCbcPadInfo, kIv.data()), ST_INFO_PRESENT);
    EXPECT_EQ(o.obj->instance, bound);
    EXPECT_EQ(o.obj->core.infos.count, 1u);
}

TEST(CipherObjects, KeyInfoTypeIsNotAnAlgorithmInfo)
{
    Objects o;
    EXPECT_EQ(SetAlgorithmInfo(o.obj, KeyBytesInfo, nullptr), ST_BAD_INFO_TYPE);
}

TEST(CipherObjects, OrderOfOperationsIsChecked)
{
    Objects o;
    Bytes out(16);
    uint32_t n;
    ASSERT_EQ(o.SetKey(Bytes(16, 1)), ST_OK);
    EXPECT_EQ(EncryptInit(o.obj, o.key, LibraryMethods(), nullptr), ST_NO_INSTANCE);
    ASSERT_EQ(SetAlgorithmInfo(o.obj, Rc5CbcPadInfo, &kRc5), ST_OK);
    EXPECT_EQ(EncryptUpdate(o.obj, out.data(), &n, 16, out.data(), 1, nullptr, nullptr), ST_NOT_INITIALISED);
    EXPECT_EQ(EncryptFinal(o.obj, out.data(), &n, 16, nullptr, nullptr), ST_NOT_INITIALISED);
    ASSERT_EQ(EncryptInit(o.obj, o.key, LibraryMethods(), nullptr), ST_OK);
    EXPECT_EQ(EncryptUpdate(o.obj, out.data(), &n, 16, out.data(), 1, nullptr, nullptr), ST_OK);
}

TEST(CipherObjects, InitFailures)
{
    struct Case {
        const char* what;
        InfoType type;
        const void* params;
        int key;  // 0 no key object, 1 key object without info, 2 key of 16 bytes, 3 key of 7 bytes
        MethodList list;
        Status status;
    } cases[] = {
        {"null key", Rc5CbcPadInfo, &kRc5, 0, LibraryMethods(), ST_BAD_KEY},
        {"key without info", Rc5CbcPadInfo, &kRc5, 1, LibraryMethods(), ST_KEY_EMPTY},
        {"no method of the kind", Rc5CbcPadInfo, &kRc5, 2, nullptr, ST_NO_METHOD},
        {"only method refuses the key", DesCbcPadInfo, kIv.data(), 3, LibraryMethods(), ST_KEY_UNDERIVABLE},
        {"fits", Rc5CbcPadInfo, &kRc5, 2, LibraryMethods(), ST_OK},
    };
    static const AlgorithmMethod* const only_random[] = {&RandomMethod, nullptr};
    for (const auto& c : cases) {
        Objects o;
        ASSERT_EQ(SetAlgorithmInfo(o.obj, c.type, c.params), ST_OK);
        if (c.key == 1)
            CreateKeyObject(&o.key);
        else if (c.key >= 2)
            o.SetKey(Bytes(c.key == 2 ? 16 : 7, 9));
        EXPECT_EQ(EncryptInit(o.obj, o.key, c.list ? c.list : only_random, nullptr), c.status) << c.what;
        EXPECT_EQ((o.obj->flags & OBJ_INITIALISED) != 0, c.status == ST_OK) << c.what;
    }
}

TEST(CipherObjects, KeyObjectTakesOneKeyInfo)
{
    KeyObject* key = nullptr;
    ASSERT_EQ(CreateKeyObject(&key), ST_OK);
    const Bytes bytes(8, 1);
    KeyItem item{bytes.data(), 8};
    EXPECT_EQ(SetKeyInfo(key, Rc5CbcPadInfo, &kRc5), ST_WRONG_KIND);
    EXPECT_EQ(SetKeyInfo(key, KeyBytesInfo, &item), ST_OK);
    EXPECT_EQ(SetKeyInfo(key, KeyBytesInfo, &item), ST_KEY_PRESENT);
    EXPECT_EQ(SetKeyInfo(nullptr, KeyBytesInfo, &item), ST_BAD_KEY);
    DestroyKeyObject(&key);
    EXPECT_EQ(key, nullptr);
}

TEST(CipherObjects, KeyBytesAreCopiedAndDesKeysDerivedOnce)
{
    Bytes bytes = Hex("0123456789abcdef");
    KeyObject* key = nullptr;
    CreateKeyObject(&key);
    KeyItem item{bytes.data(), 8};
    ASSERT_EQ(SetKeyInfo(key, KeyBytesInfo, &item), ST_OK);
    bytes[0] = 0xff;
    const void* derived = nullptr;
    ASSERT_EQ(GetKeyInfo(key, &derived, &DesKey8InfoRecord), ST_OK);
    EXPECT_EQ(ToHex(static_cast<const uint8_t*>(derived), 8), "0123456789abcdef");
    EXPECT_EQ(key->core.infos.count, 2u);
    ASSERT_EQ(GetKeyInfo(key, &derived, &DesKey8InfoRecord), ST_OK);
    EXPECT_EQ(key->core.infos.count, 2u);
    EXPECT_EQ(GetKeyInfo(key, &derived, &DesKey24InfoRecord), ST_KEY_UNDERIVABLE);
    DestroyKeyObject(&key);
}

TEST(CipherObjects, RandomOperationsNeedAnInitialisedGenerator)
{
    uint8_t out[20];
    EXPECT_EQ(RandomGenerate(nullptr, out, 20, nullptr), ST_BAD_RANDOM);
    EXPECT_EQ(RandomUpdate(nullptr, out, 20, nullptr), ST_BAD_RANDOM);
    Objects o;
    ASSERT_EQ(SetAlgorithmInfo(o.obj, RandomInfo, nullptr), ST_OK);
    EXPECT_EQ(RandomGenerate(o.obj, out, 20, nullptr), ST_RANDOM_NOT_INITIALISED);
    EXPECT_EQ(RandomUpdate(o.obj, out, 20, nullptr), ST_RANDOM_NOT_INITIALISED);
    ASSERT_EQ(RandomInit(o.obj, LibraryMethods(), nullptr), ST_OK);
    EXPECT_EQ(RandomGenerate(o.obj, out, 20, nullptr), ST_OK);
}

TEST(CipherObjects, RandomObjectArgumentIsChecked)
{
    Objects o;
    const Rc5Params p = kRc5;
    ASSERT_EQ(InitCipher(o, Rc5CbcPadInfo, &p, Bytes(8, 1), true), ST_OK);
    AlgorithmObject fake{};
    uint8_t out[8];
    uint32_t n;
    EXPECT_EQ(EncryptUpdate(o.obj, out, &n, 8, out, 1, &fake, nullptr), ST_BAD_RANDOM);
    EXPECT_EQ(EncryptFinal(o.obj, out, &n, 8, &fake, nullptr), ST_BAD_RANDOM);
}

TEST(CipherObjects, WrongKindOfCallIsRefused)
{
    Objects cipher, codec, generator;
    ASSERT_EQ(SetAlgorithmInfo(cipher.obj, Rc5CbcPadInfo, &kRc5), ST_OK);
    ASSERT_EQ(SetAlgorithmInfo(codec.obj, Base64Info, nullptr), ST_OK);
    ASSERT_EQ(SetAlgorithmInfo(generator.obj, RandomInfo, nullptr), ST_OK);
    EXPECT_EQ(InitAlgorithm(cipher.obj), ST_WRONG_KIND);
    EXPECT_EQ(RandomInit(cipher.obj, LibraryMethods(), nullptr), ST_WRONG_KIND);
    EXPECT_EQ(EncryptInit(codec.obj, nullptr, LibraryMethods(), nullptr), ST_WRONG_KIND);
    EXPECT_EQ(EncryptInit(generator.obj, nullptr, LibraryMethods(), nullptr), ST_WRONG_KIND);
}

TEST(CipherObjects, DestroyingAnInvalidHandleFreesNothingAndNullsIt)
{
    AlgorithmObject* none = nullptr;
    DestroyAlgorithmObject(&none);
    EXPECT_EQ(none, nullptr);
    AlgorithmObject fake{};
    AlgorithmObject* handle = &fake;
    DestroyAlgorithmObject(&handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(CheckAlgorithmObject(&fake), ST_BAD_OBJECT);
    KeyObject fake_key{};
    KeyObject* key = &fake_key;
    EXPECT_EQ(CheckKeyObject(key), ST_BAD_KEY);
    DestroyKeyObject(&key);
    EXPECT_EQ(key, nullptr);
}

TEST(CipherObjects, MethodCodesMapToStatuses)
{
    const Status expected[] = {0,   519, 520, 521, 522, 524, 525, 533, 520, 535, 536,
                               534, 528, 527, 520, 513, 518, 547, 523, 550, 551};
    for (int code = 0; code <= 20; code++)
        EXPECT_EQ(MapMethodStatus(code), expected[code]) << code;
    EXPECT_EQ(MapMethodStatus(21), ST_METHOD_FAILED);
    EXPECT_EQ(MapMethodStatus(-1), ST_METHOD_FAILED);
}

TEST(CipherObjects, ResourceListGrowsByTenAndReleasesEverything)
{
    ObjectCore core{};
    void* p;
    for (int i = 0; i < 11; i++) {
        ASSERT_EQ(TrackedAlloc(&core, &p, 16), ST_OK);
        EXPECT_EQ(core.resources.capacity, i < 10 ? 10u : 20u);
    }
    ASSERT_EQ(TrackedRealloc(&core, &p, 64), ST_OK);
    EXPECT_EQ(core.resources.count, 11u);
    EXPECT_EQ(core.resources.entries[10].ptr, p);
    EXPECT_EQ(core.resources.entries[10].len, 64u);
    ReleaseResources(&core.resources);
    EXPECT_EQ(core.resources.count, 0u);
    EXPECT_EQ(core.resources.entries[0].ptr, nullptr);
    MemFree(core.resources.entries);
}

TEST(CipherObjects, InfoListFindsTheFirstEntryOfAType)
{
    ObjectCore core{};
    int a = 1, b = 2;
    ASSERT_EQ(AddInfo(&core, &KeyBytesInfoRecord, &a), ST_OK);
    ASSERT_EQ(AddInfo(&core, &KeyBytesInfoRecord, &b), ST_OK);
    void* found = nullptr;
    ASSERT_EQ(FindInfo(&core, &KeyBytesInfoRecord, &found), ST_OK);
    EXPECT_EQ(found, &a);
    EXPECT_EQ(FindInfo(&core, &DesKey8InfoRecord, &found), ST_NOT_FOUND);
    ResetInfos(&core);
    EXPECT_EQ(FindInfo(&core, &KeyBytesInfoRecord, &found), ST_NOT_FOUND);
    MemFree(core.resources.entries);
}

}  // namespace
