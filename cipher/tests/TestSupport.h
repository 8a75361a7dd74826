// Helpers shared by the cipher library's unit tests.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base64.h"
#include "cbc.h"
#include "objects.h"
#include "random.h"

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(const std::string& text)
{
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string ToHex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string ToHex(const Bytes& b)
{
    return ToHex(b.data(), b.size());
}

inline Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

inline Bytes RandomBytes(std::mt19937& rng, size_t n)
{
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// The library's method list, in the library's order.
inline MethodList LibraryMethods()
{
    static const AlgorithmMethod* const methods[] = {
        &Rc2CbcEncryptMethod, &Rc2CbcDecryptMethod, &Rc5CbcEncryptMethod, &Rc5CbcDecryptMethod,
        &DesCbcEncryptMethod, &DesCbcDecryptMethod, &TripleDesCbcEncryptMethod, &TripleDesCbcDecryptMethod,
        &RandomMethod, nullptr,
    };
    return methods;
}

// Info type functions for the raw kinds (no padding layer), which the library hands out nowhere.
inline int RawRc5(const InfoTypeRecord** r) { *r = Rc5CbcInfo; return INFO_ALGORITHM; }
inline int RawRc2(const InfoTypeRecord** r) { *r = Rc2CbcInfo; return INFO_ALGORITHM; }
inline int RawDes(const InfoTypeRecord** r) { *r = DesCbcInfo; return INFO_ALGORITHM; }
inline int RawTripleDes(const InfoTypeRecord** r) { *r = TripleDesCbcInfo; return INFO_ALGORITHM; }

// An algorithm object and a key object that go away with the test.
struct Objects {
    AlgorithmObject* obj = nullptr;
    KeyObject* key = nullptr;
    Objects() { CreateAlgorithmObject(&obj); }
    ~Objects()
    {
        DestroyAlgorithmObject(&obj);
        DestroyKeyObject(&key);
    }
    Status SetKey(const Bytes& bytes)
    {
        DestroyKeyObject(&key);
        CreateKeyObject(&key);
        KeyItem item{bytes.data(), static_cast<uint32_t>(bytes.size())};
        return SetKeyInfo(key, KeyBytesInfo, &item);
    }
};

// A cipher run in one update and one final; status is the first failure.
struct CipherResult {
    Status status = ST_OK;
    Bytes out;
};

inline Status InitCipher(Objects& o, InfoType type, const void* params, const Bytes& key, bool encrypt)
{
    Status st = SetAlgorithmInfo(o.obj, type, params);
    if (st == ST_OK)
        st = o.SetKey(key);
    if (st == ST_OK)
        st = encrypt ? EncryptInit(o.obj, o.key, LibraryMethods(), nullptr)
                     : DecryptInit(o.obj, o.key, LibraryMethods(), nullptr);
    return st;
}

inline CipherResult Finish(Objects& o, bool encrypt, const Bytes& in)
{
    CipherResult r;
    r.out.assign(in.size() + 16, 0);
    uint32_t update = 0, final = 0;
    const uint32_t limit = static_cast<uint32_t>(r.out.size());
    r.status = encrypt ? EncryptUpdate(o.obj, r.out.data(), &update, limit, in.data(), in.size(), nullptr, nullptr)
                       : DecryptUpdate(o.obj, r.out.data(), &update, limit, in.data(), in.size(), nullptr, nullptr);
    if (r.status == ST_OK)
        r.status = encrypt ? EncryptFinal(o.obj, r.out.data() + update, &final, limit - update, nullptr, nullptr)
                           : DecryptFinal(o.obj, r.out.data() + update, &final, limit - update, nullptr, nullptr);
    r.out.resize(r.status == ST_OK ? update + final : update);
    return r;
}

inline CipherResult RunCipher(InfoType type, const void* params, const Bytes& key, bool encrypt, const Bytes& in)
{
    Objects o;
    Status st = InitCipher(o, type, params, key, encrypt);
    if (st != ST_OK)
        return {st, {}};
    return Finish(o, encrypt, in);
}
