#include <cstdio>
#include <cstring>

#include "common/build_config.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", LV_VERSION);
      return 0;
    }
  }
  std::printf("LanvueDesk %s\n", LV_VERSION);
  return 0;
}
