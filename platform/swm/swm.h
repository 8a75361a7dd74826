#pragma once
// Content library: reads items of a content pool (an SQLite Archive, items optionally sealed with
// AES-256-GCM under a key derived from the access key). One caller at a time.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sets the access key (NUL-terminated text). First call of each program.
void init3(const char* accessKey);
// Launcher only, right after init3: empties the text variable whose address is given.
void resetSWM(char** text);
// Selects the pool's directory.
void init2(const char* directory);
// Selects the pool file in that directory ("pool", "res" -> "<dir>/pool.res"; empty extension: no dot).
void init1(const char* name, const char* extension);
// Reads one item: returns its length and points *buffer at bytes the library keeps until the next
// call. 0 when the item is missing or empty, or when it cannot be read (see SWMLastError).
int32_t SWMProc(const char* itemName, uint8_t mode, const uint8_t** buffer);

// Our addition: why the last call failed ("" after a success or a plainly missing item).
const char* SWMLastError(void);

#ifdef __cplusplus
}
#endif
