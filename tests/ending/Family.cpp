// A tool for the tests that starts a program of its own in its process group (a forked copy of
// itself, with the same arguments) and then, like it, runs until it is killed.
#include <unistd.h>

int main() {
  ::fork();
  for (;;) ::pause();
}
