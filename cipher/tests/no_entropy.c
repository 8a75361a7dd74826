/* Preloaded into the client to show the library's behaviour on a system without entropy. */
#define _GNU_SOURCE
#include <errno.h>
#include <sys/types.h>

ssize_t getrandom(void *buf, size_t len, unsigned int flags)
{
    errno = ENOSYS;
    return -1;
}
