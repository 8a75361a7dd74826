/* A desktop-lock library for tests: appends one line per call ("wlDisableKey 0 522 255 1") to the
 * file named by ZUL_TEST_LOCK_LOG. Built without wlDisableItem when ZUL_TESTLOCK_WITHOUT_ITEMS is
 * defined, to show how a library that lacks an entry point is met. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void Record(const char* line) {
  const char* path = getenv("ZUL_TEST_LOCK_LOG");
  if (!path || !*path) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t n = write(fd, line, strlen(line));
  (void)n;
  close(fd);
}

int wlVersion(int v) {
  char line[64];
  snprintf(line, sizeof line, "wlVersion %d\n", v);
  Record(line);
  return 196610;
}

int wlDisableKey(int reserved, int key, int modifiers, int disable) {
  char line[96];
  snprintf(line, sizeof line, "wlDisableKey %d %d %d %d\n", reserved, key, modifiers, disable);
  Record(line);
  return 1;
}

#ifndef ZUL_TESTLOCK_WITHOUT_ITEMS
int wlDisableItem(int item, int disable) {
  char line[64];
  snprintf(line, sizeof line, "wlDisableItem %d %d\n", item, disable);
  Record(line);
  return 1;
}
#endif

int wlRestoreAll(void) {
  Record("wlRestoreAll\n");
  return 1;
}
