#include "lib/run.hpp"

#include <cstdio>

namespace tolmi {

int run(int /*argc*/, char** /*argv*/) {
  std::fputs("tolmi: the window shell is not built yet\n", stderr);
  return 0;
}

}  // namespace tolmi
