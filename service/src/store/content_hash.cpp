/*
 * Hashes bytes as they are added, at first on the caller's thread and past kThreadFrom on a second
 * one, fed through two blocks that swap places. mutex_ and changed_ cover the hand-over: busy_
 * says that work_ belongs to the thread, while fill_ and fill_used_ stay with the caller. finish
 * or the destructor stops the thread.
 */
#include "store/content_hash.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace redar {

ContentHasher::ContentHasher() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("cannot start a SHA-256 digest");
}

ContentHasher::~ContentHasher() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ContentHasher::digest(const char* data, std::size_t size) {
  if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) failed_ = true;
}

void ContentHasher::add(const char* data, std::size_t size) {
  added_ += size;
  if (!thread_.joinable()) {
    // A total of exactly 8 MiB is still hashed here; the call that goes beyond sends all its bytes
    // through the blocks, after those already digested.
    if (added_ <= kThreadFrom) return digest(data, size);
    // From here on the thread alone touches the digest.
    fill_ = std::make_unique<char[]>(kBlockSize);
    work_ = std::make_unique<char[]>(kBlockSize);
    thread_ = std::thread([this] { run(); });
  }
  while (size > 0) {
    const std::size_t n = std::min(size, kBlockSize - fill_used_);
    std::memcpy(fill_.get() + fill_used_, data, n);
    fill_used_ += n;
    data += n;
    size -= n;
    if (fill_used_ == kBlockSize) hand_block();
  }
}

void ContentHasher::wait_idle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [&] { return !busy_; });
}

void ContentHasher::hand_block() {
  {
    std::unique_lock lock(mutex_);
    wait_idle(lock);
    // The thread reads work_ without the lock, so the blocks may be swapped only while it is idle.
    std::swap(fill_, work_);
    work_used_ = fill_used_;
    busy_ = true;
  }
  fill_used_ = 0;
  changed_.notify_all();
}

void ContentHasher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return busy_ || stop_; });
    // A block handed over before the stop is still hashed, since busy_ is looked at first.
    if (!busy_) return;
    lock.unlock();
    digest(work_.get(), work_used_);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

std::string ContentHasher::finish() {
  if (thread_.joinable()) {
    if (fill_used_ > 0) hand_block();
    {
      std::unique_lock lock(mutex_);
      wait_idle(lock);
      stop_ = true;
    }
    changed_.notify_all();
    // After the join this thread can use ctx_ and failed_ again without the lock.
    thread_.join();
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (failed_ || EVP_DigestFinal_ex(ctx_.get(), out, &size) != 1) throw std::runtime_error("SHA-256 digest failed");
  char hex[2 * EVP_MAX_MD_SIZE + 1];
  sodium_bin2hex(hex, sizeof hex, out, size);
  return hex;
}

}  // namespace redar
