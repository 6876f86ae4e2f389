// redar-embed: build-time generator of compiled-in data.
//   redar-embed assets <content-dir> <out.cpp> <namespace> <function>
//   redar-embed image <file.png> <out.cpp> <namespace> <function> <width> <height>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "cpp_writer.hpp"
#include "generators.hpp"

// Exits with 0 on success, 1 when generating or writing fails, and 2 on wrong usage. The exact
// argument count is checked with the mode, so the later argv accesses stay in range.
int main(int argc, char** argv) {
  using namespace redar::tools;
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    std::string source;
    if (mode == "assets" && argc == 6) {
      source = generateAssetTable(argv[2], argv[4], argv[5]);
    } else if (mode == "image" && argc == 8) {
      // std::stoul throws when the width or height does not start with a number, and the handler
      // below turns that into exit code 1.
      source = generateRgbaImage(argv[2], argv[4], argv[5], static_cast<unsigned>(std::stoul(argv[6])),
                                 static_cast<unsigned>(std::stoul(argv[7])));
    } else {
      std::cerr << "usage: redar-embed assets <content-dir> <out.cpp> <namespace> <function>\n"
                   "       redar-embed image <file.png> <out.cpp> <namespace> <function> <width> <height>\n";
      return 2;
    }
    // The output is opened after the generator has returned, so a generator that throws leaves an
    // existing file untouched.
    if (!writeFile(argv[3], source)) {
      std::cerr << "redar-embed: cannot write " << argv[3] << "\n";
      return 1;
    }
  } catch (const std::exception& error) {
    std::cerr << "redar-embed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
