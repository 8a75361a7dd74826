#pragma once
// Content library: reads items of a content pool (an SQLite Archive, items optionally sealed with
// AES-256-GCM under a key derived from the access key). One caller at a time.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sets the access key (NUL-terminated text). First call of each program.
void init3(const char* accessKey);
// Launcher only, right after init3: empties the text variable whose address is given (its bytes
// are overwritten with zeros, so the caller's copy of the key is gone).
void resetSWM(char** text);
// Selects the pool's directory.
void init2(const char* directory);
// Selects the pool file in that directory ("pool", "res" -> "<dir>/pool.res"; empty extension: no dot).
void init1(const char* name, const char* extension);
// Reads one item: returns its length and points *buffer at bytes the library keeps until the next
// call. 0 when the item is missing or empty, or when it cannot be read (see SWMLastError).
int32_t SWMProc(const char* itemName, uint8_t mode, const uint8_t** buffer);

// Our additions.
// Why the last call failed ("" after a success or a plainly missing item). Reads that fail
// (wrong access key, a damaged or truncated pool, a refused name such as one with "..") return 0
// and never hand out any of the item's bytes.
const char* SWMLastError(void);
// Tells a missing item from an empty one: 1 present (even when empty), 0 missing, -1 when it
// cannot be read (see SWMLastError). Item names treat "\" and "/" alike and drop a leading "./".
int32_t SWMHasItem(const char* itemName);

#ifdef __cplusplus
}
#endif
