// The cipher's four exports and the Base64 codec. The input chooses the slots (any int), the key
// and its length, the random lengths and the message; every buffer is exactly as long as the
// export's contract says, so that a byte beyond it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base64.h"
#include "objects.h"
#include "tarvos_c.h"

namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  template <typename T>
  T Take() {
    T v{};
    size_t k = n < sizeof v ? n : sizeof v;
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};

int Low16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

// Encodes or decodes in one update and one final; false on a refused input.
bool Base64(bool encode, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  AlgorithmObject* obj = nullptr;
  if (CreateAlgorithmObject(&obj) != ST_OK) return false;
  bool ok = SetAlgorithmInfo(obj, Base64Info, nullptr) == ST_OK && InitAlgorithm(obj) == ST_OK;
  const uint32_t limit = static_cast<uint32_t>(in.size() * 2 + 8);
  out.assign(limit, 0);
  uint32_t n = 0, m = 0;
  if (ok)
    ok = (encode ? EncryptUpdate(obj, out.data(), &n, limit, in.data(), static_cast<uint32_t>(in.size()), nullptr, nullptr)
                 : DecryptUpdate(obj, out.data(), &n, limit, in.data(), static_cast<uint32_t>(in.size()), nullptr, nullptr)) == ST_OK;
  if (ok)
    ok = (encode ? EncryptFinal(obj, out.data() + n, &m, limit - n, nullptr, nullptr)
                 : DecryptFinal(obj, out.data() + n, &m, limit - n, nullptr, nullptr)) == ST_OK;
  out.resize(ok ? n + m : 0);
  DestroyAlgorithmObject(&obj);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const int keySlot = in.Take<int32_t>();
  const int useSlot = in.Take<int32_t>();
  const int keyLen = in.Take<int16_t>();
  const int minLen = in.Take<int32_t>(), maxLen = in.Take<int32_t>();

  // The key: exactly keyLen bytes (or none for a length of 0 or less).
  const size_t keyBytes = keyLen > 0 ? static_cast<size_t>(keyLen) : 0;
  std::vector<uint8_t> key(keyBytes);
  for (size_t i = 0; i < keyBytes; ++i) key[i] = in.n ? in.Take<uint8_t>() : static_cast<uint8_t>(i + 1);
  TRVf1(keyBytes ? key.data() : nullptr, keySlot, keyLen);

  const std::vector<uint8_t> message(in.p, in.p + in.n);
  const int len = static_cast<int>(message.size());
  const uint8_t* msg = message.data();  // null for an empty message
  std::vector<uint8_t> cipher(message.size() + 8);
  const int c = TRVf2(msg, len, cipher.data(), useSlot);
  if (c > 0) {
    if (c != (len / 8 + 1) * 8) std::abort();
    std::vector<uint8_t> back(static_cast<size_t>(c));
    const int p = TRVf3(cipher.data(), c, back.data(), useSlot);
    if (p != len || (len > 0 && std::memcmp(back.data(), msg, message.size()) != 0)) std::abort();
  }
  // The message as a ciphertext of its own.
  std::vector<uint8_t> plain(message.size());
  TRVf3(msg, len, plain.data(), useSlot);

  // Random bytes: the buffer holds the maximum + 1 bytes the export is promised.
  const int hi = Low16(maxLen);
  std::vector<uint8_t> random(hi >= 0 ? static_cast<size_t>(hi) + 1 : 1);
  const int r = MakeRandom(minLen, maxLen, random.data());
  if (r != -1 && (r < Low16(minLen) || r > hi || random[static_cast<size_t>(r)] != 0)) std::abort();

  // Base64 both ways: what is encoded decodes back unchanged.
  std::vector<uint8_t> text, again, decoded;
  if (Base64(true, message, text)) {
    if (!Base64(false, text, again) || again != message) std::abort();
  }
  Base64(false, message, decoded);
  return 0;
}
