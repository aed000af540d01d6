// Built without the build's 64-bit definitions, on 32-bit targets only:
// the program that scripts/check-64bit-interfaces.sh must refuse, so that
// the test of the real programs is known to tell the two apart.
#include <sys/stat.h>
#include <time.h>

int main() {
  struct stat st {};
  const int looked = stat("/", &st);
  return looked + static_cast<int>(time(nullptr) < 0);
}
