// Conflict copies' names: the stem, the moment, the extension.
#include <gtest/gtest.h>

#include "redar/sync/conflict_name.hpp"

namespace redar::sync {
namespace {

// The copy text goes before the last dot, so archivio.tar.gz keeps only .gz after it. A leading
// dot starts no extension, and a folder's name is never split: foto.2026 gets the text at its end.
// The attempt number shows only from 2 on.
TEST(SyncConflictName, StemMomentExtension) {
  const ConflictTime when{2027, 1, 3, 4, 5, 6};
  struct Case {
    std::string name;
    bool folder;
    int attempt;
    std::string expected;
  };
  const Case cases[] = {
      {"relazione.odt", false, 1, "relazione (copia in conflitto 2027-01-03 040506).odt"},
      {"archivio.tar.gz", false, 1, "archivio.tar (copia in conflitto 2027-01-03 040506).gz"},
      {".bashrc", false, 1, ".bashrc (copia in conflitto 2027-01-03 040506)"},
      {"LEGGIMI", false, 1, "LEGGIMI (copia in conflitto 2027-01-03 040506)"},
      {"foto.2026", true, 1, "foto.2026 (copia in conflitto 2027-01-03 040506)"},
      {"nota.txt", false, 2, "nota (copia in conflitto 2027-01-03 040506 2).txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(conflict_name(Name::of(c.name), c.folder, when, c.attempt).str(), c.expected) << c.name;
}

TEST(SyncConflictName, LongNamesStayWithinTheLimitAndWholeCharacters) {
  const ConflictTime when{2027, 12, 31, 23, 59, 59};
  // 'è' is two bytes: a cut must not fall between them.
  for (const std::size_t length : {200u, 230u, 240u, 251u}) {
    // Each stem is filled with whole characters, so 251 gives 250 bytes. The copy adds 39 bytes
    // and .pdf 4: a stem of 200 fits with 243 in all, while 230, 240 and 250 must be shortened.
    std::string stem;
    while (stem.size() + 2 <= length) stem += "è";
    const Name long_name = Name::of(stem + ".pdf");
    const Name copy = conflict_name(long_name, false, when);
    EXPECT_LE(copy.str().size(), kMaxNameBytes);
    EXPECT_TRUE(copy.str().ends_with(" (copia in conflitto 2027-12-31 235959).pdf")) << copy.str();
    // The drive refuses a truncated UTF-8 sequence, so its check tells whether the cut split a
    // character.
    EXPECT_TRUE(service_accepts(copy)) << "cut inside a character at " << length;
  }
}

}  // namespace
}  // namespace redar::sync
