#include "chaos_run.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <thread>

#include "device.hpp"
#include "drive_view.hpp"
#include "loopback_relay.hpp"
#include "service_process.hpp"
#include "writers.hpp"

namespace redar::sync::chaos {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kEmail = "chaos@example.org";
constexpr const char* kIdle = "in sync (0 operations)\n";
constexpr int kQuietRounds = 12;
constexpr const char* kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// A small file system of its own for a device's folder, unmounted at the end; nothing when it
// cannot be mounted (it needs root and a loop device). It is ext4 in an image file rather than a
// tmpfs: GIO counts tmpfs as a system mount and refuses to trash there, so no removal could land.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    const auto image = at_.string() + ".img";
    const std::string make = "truncate -s 48M '" + image + "' && mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1";
    if (::geteuid() != 0) {
      why_ = "not root";
    } else if (std::system(make.c_str()) != 0) {
      why_ = "mkfs.ext4 failed";
    } else if (std::system(("mount -o loop '" + image + "' '" + at_.string() + "' 2>/dev/null").c_str()) != 0) {
      why_ = "mount -o loop failed";
    } else {
      mounted_ = true;
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Fills the file system up to a few KiB with a file beside the synced folder.
  std::string fill() {
    struct statvfs vfs {};
    if (::statvfs(at_.c_str(), &vfs) != 0) return "statvfs failed";
    const auto room = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    std::ofstream out(at_ / "filler", std::ios::binary | std::ios::app);
    const std::string block(64 * 1024, 'f');
    std::uint64_t written = 0;
    while (written + block.size() + 16 * 1024 < room && out.write(block.data(), block.size())) written += block.size();
    return "filled " + std::to_string(written) + " B of " + std::to_string(room) + " B free";
  }
  void empty() {
    std::error_code ec;
    fs::remove(at_ / "filler", ec);
  }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

std::string describe(const std::string& who, const PassEnd& end) {
  std::string line = who + " pass: ";
  if (end.killed) return line + "killed";
  line += "exit " + std::to_string(end.code) + ", " + first_line(end.out);
  if (!end.err.empty()) line += " | " + first_line(end.err);
  return line;
}

std::string show(const std::map<std::string, std::string>& tree) {
  std::string out;
  for (const auto& [path, hash] : tree) out += "    " + path + (hash.empty() ? "" : " " + hash.substr(0, 12)) + "\n";
  return out;
}

void add_hashes(const fs::path& folder, std::set<std::string>& into) {
  for (const auto& [path, hash] : tree_of(folder))
    if (!hash.empty()) into.insert(hash);
}

// The name a conflict copy was made from: "<stem> (copia in conflitto <when>)<ext>" -> stem + ext.
std::optional<std::string> conflict_origin(const std::string& name) {
  static const std::string kMark = " (copia in conflitto ";
  const auto at = name.rfind(kMark);  // a copy of a copy comes from the copy
  if (at == std::string::npos) return std::nullopt;
  const auto close = name.find(')', at);
  if (close == std::string::npos) return std::nullopt;
  return name.substr(0, at) + name.substr(close + 1);
}

class Run {
 public:
  explicit Run(const ChaosOptions& options) : options_(options), random_(options.seed) {
    std::string pattern = (fs::temp_directory_path() / "redar-sync-chaos-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  ~Run() {
    for (auto& device : devices_) device->kill();
    disk_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  ChaosOutcome go() {
    set_up();
    for (int i = 0; i < options_.operations; ++i) step();
    quiet();
    check();
    return {std::move(failures_), std::move(ledger_.log)};
  }

 private:
  void set_up() {
    token_ = service_.add_user(kEmail);
    relay_ = std::make_unique<redar::testing::LoopbackRelay>(service_.port());
    origin_ = "http://127.0.0.1:" + std::to_string(relay_->port());
    // Kills the pass armed for it once the clients' bytes pass the mark: amid an upload.
    relay_->set_tap([this](std::uint64_t total) {
      if (total >= kill_at_ && armed_ > 0) {
        const pid_t pid = armed_.exchange(0);
        if (pid > 0) ::kill(pid, SIGKILL);
      }
    });
    devices_.push_back(std::make_unique<Device>("A", root_ / "A", root_ / "A" / "Sync"));
    fs::path b_folder = root_ / "B" / "Sync";
    if (options_.small_disk) {
      disk_ = std::make_unique<SmallDisk>(root_ / "B" / "disk");
      if (disk_->mounted()) {
        b_folder = root_ / "B" / "disk" / "Sync";
      } else {
        std::cout << "[chaos] the full small disk is skipped: its file system could not be mounted (" << disk_->why()
                  << ")\n";
        disk_.reset();
      }
    }
    devices_.push_back(std::make_unique<Device>("B", root_ / "B", b_folder));
    // C runs `run` that stays, killed and started again now and then.
    devices_.push_back(std::make_unique<Device>("C", root_ / "C", root_ / "C" / "Sync"));
    for (auto& device : devices_) device->sign_in(origin_, kEmail, token_);
    follow();
    remote::ClientOptions options;
    options.origin = origin_;
    options.connect_timeout = 2s;
    writer_ = std::make_unique<remote::DriveClient>(options, token_);
  }

  int roll(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }
  // A device whose passes the test starts one by one (A or B).
  Device& some_device() { return *devices_[roll(2)]; }
  Device& follower() { return *devices_[2]; }
  void follow() {
    follower().start(origin_, kEmail, true);
    ledger_.note("C follows");
  }

  void reap() {
    for (auto& device : devices_)
      if (auto end = device->poll()) ledger_.note(describe(device->name(), *end));
    // A follower that ended by itself (it gives up on a held or failed folder) starts again.
    if (!follower().running()) follow();
  }
  void finish(Device& device) {
    if (armed_ == device.pid()) armed_ = 0;
    if (device.running()) ledger_.note(describe(device.name(), device.wait()));
  }
  void start(Device& device) {
    finish(device);
    device.start(origin_, kEmail);
    ledger_.note(device.name() + " pass started");
  }

  void step() {
    // A pause between steps, so that passes run amid the writers' steps rather than after them all.
    std::this_thread::sleep_for(std::chrono::milliseconds(roll(80)));
    reap();
    const int r = roll(100);
    if (r < 20) return local_step("A", devices_[0]->folder(), random_, contents_, ledger_, true);
    if (r < 40) return local_step("B", devices_[1]->folder(), random_, contents_, ledger_, !disk_);
    if (r < 52) return local_step("C", follower().folder(), random_, contents_, ledger_, false);
    if (r < 64) return drive_step(*writer_, root_ / "upload", random_, contents_, ledger_);
    if (r < 78) return start(some_device());
    if (r < 80) {
      const auto delay = std::chrono::milliseconds(roll(300));
      std::this_thread::sleep_for(delay);
      ledger_.note("C killed after " + std::to_string(delay.count()) + " ms more");
      ledger_.note(describe("C", follower().kill()));
      return follow();
    }
    if (r < 86) {
      auto& device = some_device();
      if (!device.running()) start(device);
      const auto delay = std::chrono::milliseconds(roll(150));
      std::this_thread::sleep_for(delay);
      ledger_.note(device.name() + " killed after " + std::to_string(delay.count()) + " ms");
      return ledger_.note(describe(device.name(), device.kill()));
    }
    if (r < 91) {
      auto& device = some_device();
      start(device);
      kill_at_ = relay_->sent_upstream() + static_cast<std::uint64_t>(roll(1 << 22));
      armed_ = device.pid();
      return ledger_.note(device.name() + " to be killed at byte " + std::to_string(kill_at_.load()));
    }
    if (r < 93) {
      service_.kill_hard();
      service_.start();
      relay_->set_target(service_.port());
      return ledger_.note("service killed and started again");
    }
    if (r < 96) {
      const auto down = std::chrono::milliseconds(roll(800));
      relay_->sever(down);
      down_until_ = std::max(down_until_, std::chrono::steady_clock::now() + down);
      return ledger_.note("connections cut, down for " + std::to_string(down.count()) + " ms");
    }
    if (!disk_) return local_step("A", devices_[0]->folder(), random_, contents_, ledger_, true);
    if (roll(2)) return ledger_.note("B's disk: " + disk_->fill());
    disk_->empty();
    ledger_.note("B's disk emptied");
  }

  // No more faults: every pass ended (the follower's by SIGTERM), the way open, the disk with room;
  // then passes until every device finds nothing to do in one round.
  void quiet() {
    armed_ = 0;
    ledger_.note(describe("C", follower().terminate()));
    for (auto& device : devices_) finish(*device);
    std::this_thread::sleep_until(down_until_);
    if (disk_) disk_->empty();
    ledger_.note("quiet");
    std::string last;
    for (int round = 0; round < kQuietRounds; ++round) {
      bool idle = true;
      last.clear();
      for (auto& device : devices_) {
        device->start(origin_, kEmail);
        const auto end = device->wait();
        ledger_.note(describe(device->name(), end));
        idle = idle && end.code == 0 && end.out == kIdle;
        last += " " + device->name() + ": " + end.out + end.err;
      }
      if (idle) return;
    }
    failures_.push_back("no quiet after " + std::to_string(kQuietRounds) + " rounds:" + last);
  }

  void check() {
    remote::ClientOptions options;
    options.origin = service_.origin();
    remote::DriveClient direct(options, token_);
    const auto drive = read_drive(direct);
    const auto on_drive = drive.tree();
    std::string differ;
    for (auto& device : devices_)
      if (const auto local = tree_of(device->folder()); local != on_drive)
        differ += "  " + device->name() + ":\n" + show(local);
    if (!differ.empty()) failures_.push_back("the sides differ:\n  drive:\n" + show(on_drive) + differ);

    // Every content no writer replaced is in a tree, on the drive (its trash too) or in a desktop's trash.
    std::set<std::string> somewhere;
    for (const auto& [uid, record] : drive.records)
      if (record.item.kind == Kind::file) somewhere.insert(record.item.hash);
    for (auto& device : devices_) {
      add_hashes(device->folder(), somewhere);
      for (const auto& trash : device->trashes()) add_hashes(trash, somewhere);
    }
    for (const auto& hash : ledger_.kept())
      if (!somewhere.count(hash))
        failures_.push_back("lost: " + hash.substr(0, 12) + " written by " + ledger_.author[hash]);

    // Nothing twice: every content is unique, so one on two live paths is a duplicate.
    std::map<std::string, std::string> seen;
    for (const auto& [path, hash] : on_drive) {
      // Empty files are alike (a writer's file caught between its truncation and its bytes).
      if (hash.empty() || hash == kEmptyHash) continue;
      const auto [at, fresh] = seen.emplace(hash, path);
      if (!fresh) failures_.push_back("duplicated: " + hash.substr(0, 12) + " at " + at->second + " and " + path);
    }
    // A conflict copy of a writer's file holds what one writer wrote where another writer also
    // acted on that name. (A copy of a copy may come from two devices' copies of one name.)
    for (const auto& [path, hash] : on_drive) {
      const auto from = conflict_origin(fs::path(path).filename().string());
      if (!from || conflict_origin(*from) || !ledger_.author.count(hash)) continue;
      const auto& author = ledger_.author.at(hash);
      bool contested = false;
      for (const auto& [writer, names] : ledger_.touched) contested |= writer != author && names.count(*from) > 0;
      if (!contested) failures_.push_back("a conflict copy where only " + author + " changed " + *from + ": " + path);
    }
  }

  ChaosOptions options_;
  std::mt19937_64 random_;
  fs::path root_;
  redar::testing::ServiceProcess service_;
  std::string token_, origin_;
  std::unique_ptr<redar::testing::LoopbackRelay> relay_;
  std::unique_ptr<SmallDisk> disk_;
  std::vector<std::unique_ptr<Device>> devices_;  // A and B pass by pass, C following
  std::unique_ptr<remote::DriveClient> writer_;
  Contents contents_{random_, "seed " + std::to_string(options_.seed)};
  Ledger ledger_;
  std::atomic<pid_t> armed_{0};
  std::atomic<std::uint64_t> kill_at_{0};
  std::chrono::steady_clock::time_point down_until_ = std::chrono::steady_clock::now();
  std::vector<std::string> failures_;
};

}  // namespace

ChaosOutcome run_chaos(const ChaosOptions& options) {
  return Run(options).go();
}

}  // namespace redar::sync::chaos
