#include <cstdio>

int main() {
  std::fprintf(stderr, "ZUL: not built yet\n");
  return 1;
}
