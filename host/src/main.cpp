// Process entry: runs the host; a fatal start-up failure is reported and ends the process with 101.
#include <cstdio>

#include "run_default.hpp"

int main() {
  try {
    redar::host::run();
  } catch (const redar::host::FatalStartupError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 101;
  }
}
