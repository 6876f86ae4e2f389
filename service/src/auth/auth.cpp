/*
 * Turns passwords into Argon2id strings, checks them on background threads, makes random tokens
 * and slows down repeated failures. A password check goes from the calling thread through a
 * bounded queue to a Checker thread, and the verdict comes back through a future. New hashes and
 * checks share the same two hashing slots. The throttle works apart from this: an attempt that
 * begin lets through must be ended by finish or cancel, or it keeps counting against its key.
 */
#include "auth/auth.hpp"

#include <sodium.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <semaphore>
#include <stdexcept>
#include <thread>
#include <vector>

#include "text/ascii.hpp"

namespace redar::auth {

namespace {

// Argon2id with 19 MiB and two passes (a common interactive setting). At most two hashes run at
// once, so concurrent sign-ins cannot push the service's memory far up.
constexpr unsigned long long kOps = 2;
constexpr std::size_t kMem = 19u * 1024u * 1024u;
std::counting_semaphore<2> hashing_slots(2);

// Holds one hashing slot for a scope, so the slot is given back even when hash_password throws.
struct Slot {
  Slot() { hashing_slots.acquire(); }
  ~Slot() { hashing_slots.release(); }
};

// Stands in for the hash of an unknown account, so that its check does the same Argon2 work. Made
// once, with the cost settings of real hashes.
const std::string& dummy_hash() {
  static const std::string hash = hash_password("not a password of anyone");
  return hash;
}

// The sign-in checks' threads: half the processors (at least one), nice 10, and a short queue.
class Checker {
 public:
  // Never destroyed: its threads run until the process ends.
  static Checker& instance() {
    static Checker* checker = new Checker;
    return *checker;
  }

  // Blocks the calling thread until a hashing thread answers; only a full queue is answered at
  // once, with Busy.
  Check check(const std::string* hash, std::string_view password, std::chrono::milliseconds wait) {
    auto job = std::make_shared<Job>();
    job->hash = hash ? *hash : dummy_hash();
    job->known = hash != nullptr;
    job->password.assign(password.data(), password.size());
    // A deadline for starting, not for finishing: run compares it when it takes the job from the
    // queue.
    job->start_by = std::chrono::steady_clock::now() + wait;
    auto result = job->done.get_future();
    {
      std::lock_guard lock(mutex_);
      if (queue_.size() >= kMaxQueued) return Check::Busy;
      queue_.push_back(job);
    }
    ready_.notify_one();
    return result.get();
  }

 private:
  static constexpr std::size_t kMaxQueued = 16;
  struct Job {
    std::string hash;
    bool known = false;
    std::string password;
    std::chrono::steady_clock::time_point start_by;
    std::promise<Check> done;
    // Wipes the password copy once the last holder drops the job, including a job refused by a
    // full queue.
    ~Job() { sodium_memzero(password.data(), password.size()); }
  };

  Checker() {
    (void)dummy_hash();
    // hardware_concurrency may return 0 when the count is unknown. Eight processors give four
    // threads; one gives 1 / 2 = 0, raised to one.
    unsigned n = std::max(1u, std::thread::hardware_concurrency() / 2);
    for (unsigned i = 0; i < n; ++i) std::thread([this] { run(); }).detach();
  }

  void run() {
    // Linux gives each thread its own nice value.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      // An overdue job is answered without hashing, so a backlog drains quickly. The promise must
      // still be set, or check would wait forever.
      if (std::chrono::steady_clock::now() > job->start_by) {
        job->done.set_value(Check::Busy);
        continue;
      }
      bool ok;
      {
        Slot slot;
        ok = crypto_pwhash_str_verify(job->hash.c_str(), job->password.data(), job->password.size()) == 0;
      }
      // A password that happens to match the dummy hash still gives Mismatch, because known is
      // false.
      job->done.set_value(ok && job->known ? Check::Match : Check::Mismatch);
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<Job>> queue_;
};

}  // namespace

Check check_password(const std::string* hash, std::string_view password, std::chrono::milliseconds wait) {
  return Checker::instance().check(hash, password, wait);
}

std::string hash_password(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  Slot slot;
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), kOps, kMem, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("out of memory while hashing a password");
  return out;
}

Token new_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(bytes, sizeof bytes);
  Token t{text, {}};
  // Hashes the text, not the 32 raw bytes, so that token_hash of the text a client sends back
  // gives the same value.
  t.hash = token_hash(t.text);
  return t;
}

std::string token_hash(std::string_view token) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string bearer(std::string_view v) {
  constexpr std::string_view scheme = "bearer ";
  // A header with nothing after the scheme, or with another scheme, gives an empty string; "bearer
  // abc " gives "abc".
  if (v.size() <= scheme.size() || !text::istarts_with(v, scheme)) return {};
  v.remove_prefix(scheme.size());
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return std::string(v);
}

std::string normalise_email(std::string_view email) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!email.empty() && space(email.front())) email.remove_prefix(1);
  while (!email.empty() && space(email.back())) email.remove_suffix(1);
  return text::to_lower(email);
}

std::chrono::seconds LoginThrottle::begin(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Keep the table bounded: forget records with nothing in flight whose delay has long passed.
  if (records_.size() > 10000)
    std::erase_if(records_,
                  [&](const auto& r) { return r.second.in_flight == 0 && now - r.second.last > 2 * kMaxDelay; });
  auto& r = records_[key];
  if (r.in_flight == 0 && r.failures > 0 && now - r.last > kForget) r.failures = 0;
  // With three free failures, two failures and one attempt in flight already reach the limit.
  const int counted = r.failures + r.in_flight;
  if (counted >= free_failures_) {
    // Attempts in flight may yet fail: wait for them before any further attempt.
    if (r.in_flight > 0) return std::chrono::seconds(1);
    // Nothing is in flight here, so failures is at least free_failures_ and the shift is not
    // negative. With three free, the third failure gives 1 second, the fifth 4, and the twelfth
    // 512, cut to 300. The cap of 16 keeps the shift in range.
    int excess = std::min(r.failures - free_failures_, 16);
    auto delay = std::min<std::chrono::seconds>(std::chrono::seconds(1LL << excess), kMaxDelay);
    auto ready = r.last + delay;
    // Rounded up, because zero means the attempt may proceed: 0.2 seconds left is reported as 1.
    if (now < ready) return std::chrono::ceil<std::chrono::seconds>(ready - now);
  }
  r.in_flight += 1;
  return std::chrono::seconds(0);
}

// Only a failure moves last, so the delay runs from the latest failure. Without success_clears_, a
// success just ends the attempt and the earlier failures stay.
void LoginThrottle::finish(const std::string& key, bool succeeded, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(key);
  if (it == records_.end()) return;
  auto& r = it->second;
  r.in_flight = std::max(0, r.in_flight - 1);
  if (!succeeded) {
    r.failures += 1;
    r.last = now;
  } else if (success_clears_) {
    r.failures = 0;
  }
  if (r.failures == 0 && r.in_flight == 0) records_.erase(it);
}

// Leaves failures and last as they were, so an undecided attempt neither lengthens nor clears a
// delay.
void LoginThrottle::cancel(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(key);
  if (it == records_.end()) return;
  it->second.in_flight = std::max(0, it->second.in_flight - 1);
  if (it->second.failures == 0 && it->second.in_flight == 0) records_.erase(it);
}

}  // namespace redar::auth
