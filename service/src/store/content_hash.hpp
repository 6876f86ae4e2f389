#pragma once
// The content hash of a file (lower-case hex SHA-256), computed as the bytes pass by, so that no
// content is ever read again for it. OpenSSL's digest uses the CPU's SHA instructions where it has
// them, about four times the speed of a portable implementation.
//
// Hashing a large file costs about as much CPU as receiving it, so once the bytes passed exceed
// kThreadFrom the hash moves to a thread of its own: the caller copies each piece into a 1 MiB block
// and goes on while the other block is hashed. Memory stays at two blocks whatever the file size.
#include <openssl/evp.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace redar {

class ContentHasher {
 public:
  static constexpr std::size_t kBlockSize = 1024 * 1024;
  static constexpr std::uint64_t kThreadFrom = 8 * 1024 * 1024;

  ContentHasher();
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;
  ~ContentHasher();

  void add(const char* data, std::size_t size);
  // The hash of everything added; the hasher is spent afterwards. Throws std::runtime_error when
  // the digest failed.
  std::string finish();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };

  void digest(const char* data, std::size_t size);
  void hand_block();  // gives the filled block to the thread, once it is done with the other
  void wait_idle(std::unique_lock<std::mutex>& lock);
  void run();

  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
  std::uint64_t added_ = 0;
  bool failed_ = false;  // a digest call failed (on either thread)

  // Once threaded: the caller fills `fill_`; the thread hashes `work_` while `busy_`.
  std::unique_ptr<char[]> fill_, work_;
  std::size_t fill_used_ = 0, work_used_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false, stop_ = false;
  std::thread thread_;
};

}  // namespace redar
