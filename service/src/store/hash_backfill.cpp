/*
 * Walks the unhashed files in id order, a batch at a time, streaming each one's content through a
 * fresh hasher.
 */
#include "store/hash_backfill.hpp"

#include "log/log.hpp"
#include "store/content_hash.hpp"

namespace redar {

std::size_t hash_stored_files(MetadataStore& metadata, const content::Store& content) {
  constexpr std::size_t kBatch = 256;
  std::size_t hashed = 0;
  std::int64_t after = 0;
  for (;;) {
    auto batch = metadata.unhashed_files(after, kBatch);
    for (const auto& file : batch) {
      // Moves on before the read, so a file that fails is passed over instead of being fetched
      // again forever.
      after = file.id;
      ContentHasher hash;
      bool found = false;
      try {
        found = content.read(file.blob, [&hash](const char* data, std::size_t n) { hash.add(data, n); });
      } catch (const std::exception& e) {
        log::warn("the content of a stored file could not be read for its hash: ", e.what());
        continue;
      }
      if (!found) {
        log::warn("a stored file has no content object (", file.blob, "): it is left without a hash");
        continue;
      }
      metadata.set_content_hash(file.id, file.blob, hash.finish());
      ++hashed;
    }
    // A short batch is the last: 600 files come as 256, 256 and 88; 512 need a third, empty one.
    if (batch.size() < kBatch) return hashed;
  }
}

}  // namespace redar
