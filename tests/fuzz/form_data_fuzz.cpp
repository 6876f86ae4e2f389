// The service's streaming form-data reader on arbitrary bodies, cut into pieces at arbitrary
// places: it never reads out of bounds, and what it reports (parts, their data, whether the body
// was well-formed) does not depend on how the body was cut or on how much it gathers per scan.
// The first bytes of the input choose the cuts and the scan size; the rest is the body.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "http/form_data.hpp"

namespace {

struct Outcome {
  std::string events;  // "P<name>|<filename>|<type>\n" per part, "D<bytes>" per piece of data (joined)
  bool well_formed = false;
};

Outcome read(std::string_view body, std::size_t scan_size, const std::vector<std::size_t>& cuts) {
  Outcome out;
  bool in_data = false;
  redar::FormDataReader reader(
      "b0undary",
      [&](const redar::FormPart& part) {
        out.events += "P" + part.name + "|" + part.filename + "|" + part.content_type + "\n";
        in_data = false;
      },
      [&](const char* data, std::size_t size) {
        if (!in_data) out.events += "D";
        in_data = true;
        out.events.append(data, size);
      },
      scan_size);
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    if (cut <= at || cut > body.size()) continue;
    reader.feed(body.data() + at, cut - at);
    at = cut;
  }
  reader.feed(body.data() + at, body.size() - at);
  out.well_formed = reader.finish();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t scan_size = 1 + data[0] % 64;
  std::vector<std::size_t> cuts;
  std::size_t step = 1 + data[1] % 16;
  for (std::size_t at = step; at < size; at += step + data[2] % 7) cuts.push_back(at);
  std::string_view body(reinterpret_cast<const char*>(data) + 3, size - 3);

  const Outcome whole = read(body, redar::FormDataReader::kScanSize, {});
  const Outcome pieces = read(body, scan_size, cuts);
  if (whole.events != pieces.events || whole.well_formed != pieces.well_formed) {
    std::fprintf(stderr, "invariant broken: the reading depends on the cuts (scan size %zu, step %zu)\n", scan_size,
                 step);
    std::abort();
  }
  return 0;
}
