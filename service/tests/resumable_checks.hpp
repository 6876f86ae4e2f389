#pragma once
// What the resumable-upload tests share: random bytes, the SHA-256 and SHA-1 computed apart from the
// store, appends fed in pieces, and a seed that a failing random test prints and takes back from
// REDAR_TEST_SEED.
#include <openssl/evp.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "digests.hpp"
#include "store/content/resumable.hpp"

namespace redar::content::test {

inline std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Runs `work` in a child process and kills the child with SIGKILL, as a crash would end it, once
// `work` calls the function it is given: that call never returns, so everything `work` holds (an
// append under way, say) is alive when the child dies. True when the child got that far and died of
// the signal.
inline bool killed_midway(const std::function<void(const std::function<void()>& kill_me)>& work) {
  int ready[2];
  if (::pipe(ready) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(ready[0]);
    work([&] {
      (void)!::write(ready[1], "k", 1);
      for (;;) ::pause();
    });
    ::_exit(1);  // `work` returned without asking to be killed
  }
  ::close(ready[1]);
  char signal = 0;
  const bool ran = ::read(ready[0], &signal, 1) == 1;
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return ran && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

using redar::testing::sha256_hex;

inline AppendChecksum checksum_of(ChecksumAlgorithm algorithm, const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length,
             algorithm == ChecksumAlgorithm::sha1 ? EVP_sha1() : EVP_sha256(), nullptr);
  return AppendChecksum{algorithm, std::string(reinterpret_cast<const char*>(digest), length)};
}

// Appends `bytes` at `offset` in pieces of `piece` bytes and commits; returns the new offset.
inline std::uint64_t append_in_pieces(const ResumableStore& store, const std::string& id, std::uint64_t offset,
                                      const std::string& bytes, std::size_t piece = 64 * 1024,
                                      std::optional<AppendChecksum> checksum = std::nullopt) {
  auto append = store.append(id, offset, std::move(checksum));
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    append->write(bytes.data() + at, std::min(piece, bytes.size() - at));
  return append->commit();
}

// The seed of a random test: REDAR_TEST_SEED when set (to replay a failure), else a fresh one.
inline unsigned test_seed() {
  if (const char* given = std::getenv("REDAR_TEST_SEED"))
    return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
  return std::random_device{}();
}

}  // namespace redar::content::test
