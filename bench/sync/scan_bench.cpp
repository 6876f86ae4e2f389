// The scanner on a large folder: a rescan where nothing changed (no file hashed), and a first scan
// that hashes every file, each timed next to a plain walk of the same folder with nftw, in turns.
//   redar-sync-scan-bench [files] [rounds]     (default 100,000 files, 5 rounds; BENCH_DIR: where)
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "redar/sync/local/folder.hpp"
#include "redar/sync/local/scanner.hpp"

namespace {

namespace fs = std::filesystem;
using redar::sync::BaseEntry;
using redar::sync::BaseTree;
using redar::sync::Kind;
using redar::sync::LocalKind;
using redar::sync::Uid;
using namespace redar::sync::local;

constexpr int kFilesPerFolder = 100;

// Runs the callable once and returns the elapsed seconds; results come back through the variables
// its lambda captures.
double seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A global because nftw gives its callback no user pointer. Both callbacks add to it and nothing
// resets it between rounds.
std::size_t walked = 0;

// Returning 0 keeps nftw going; another value would end the walk.
int count_entry(const char*, const struct stat*, int, FTW*) {
  ++walked;
  return 0;
}

// Reads each regular file to its end and drops the bytes, which gives the cost of the reading
// without hashing. The S_ISREG test matters because nftw also reports pipes and devices as FTW_F,
// and opening a pipe could block.
int read_entry(const char* path, const struct stat* st, int type, FTW*) {
  ++walked;
  if (type != FTW_F || !S_ISREG(st->st_mode)) return 0;
  char buffer[4096];
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) {}
  if (fd >= 0) ::close(fd);
  return 0;
}

// Turns a scan's result into the base a later scan compares with, carrying over each path, stamp
// and hash. The uids are made up from the position in the tree: u0, u1 and so on.
BaseTree base_of(const redar::sync::LocalTree& tree) {
  BaseTree base;
  std::size_t next = 0;
  for (const auto& [path, entry] : tree.entries()) {
    const Kind kind = entry.kind == LocalKind::folder ? Kind::folder : Kind::file;
    base.link(BaseEntry{Uid("u" + std::to_string(next++)), path, kind, entry.hash.value_or(""), 1, entry.stamp});
  }
  return base;
}

void row(const char* what, double measured, const char* baseline_name, double baseline) {
  std::printf("%-34s %8.3f s   %-28s %8.3f s   ratio %5.2f\n", what, measured, baseline_name, baseline,
              measured / baseline);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const char* where = std::getenv("BENCH_DIR");
  // mkdtemp replaces the six X characters in place, so `root` is taken from the string only
  // afterwards. The parent directory must already exist.
  std::string pattern = (fs::path(where ? where : "/var/tmp") / "redar-scan-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const fs::path root = pattern;

  std::printf("creating %d files in folders of %d under %s\n", files, kFilesPerFolder, root.c_str());
  for (int i = 0; i < files; ++i) {
    const fs::path folder = root / ("d" + std::to_string(i / kFilesPerFolder));
    // Files are numbered across all folders, and the first of each hundred creates its folder:
    // file 200 makes d2, which then takes f200 to f299.
    if (i % kFilesPerFolder == 0) fs::create_directory(folder);
    std::ofstream(folder / ("f" + std::to_string(i))) << "content of file number " << i << '\n';
  }
  const FolderIdentity identity = SyncFolder::set_up(root);
  auto opened = SyncFolder::open(root, identity);
  // A reference into `opened`, which must therefore outlive it. If opening gave the variant's
  // other outcome, std::get throws.
  const SyncFolder& folder = std::get<SyncFolder>(opened);
  // This untimed scan supplies the base for the rescans and also goes through the files before the
  // first timed round.
  const BaseTree base = base_of(scan(folder, BaseTree()).tree);

  std::vector<double> rescan, stat_walk, first_scan, read_walk;
  std::size_t hashed_in_rescan = 0, hashed_in_first = 0;
  for (int round = 0; round < rounds; ++round) {
    // 64 caps the directories nftw holds open at once; FTW_PHYS keeps it from following symbolic
    // links.
    stat_walk.push_back(seconds([&] { ::nftw(root.c_str(), count_entry, 64, FTW_PHYS); }));
    rescan.push_back(seconds([&] { hashed_in_rescan = scan(folder, base).files_hashed; }));
    read_walk.push_back(seconds([&] { ::nftw(root.c_str(), read_entry, 64, FTW_PHYS); }));
    // An empty base offers no earlier hash to reuse, unlike the rescan above. The count is
    // overwritten each round, so the last one is printed.
    first_scan.push_back(seconds([&] { hashed_in_first = scan(folder, BaseTree()).files_hashed; }));
  }
  // Each round walks the tree twice, hence the division: 5 rounds make 10 walks. The figure
  // includes folders and the root, so it exceeds the number of files.
  std::printf("%zu entries walked per nftw; files hashed: %zu in a rescan, %zu in a first scan\n",
              walked / (2 * static_cast<std::size_t>(rounds)), hashed_in_rescan, hashed_in_first);
  // The aim is only printed: the exit status is 0 whatever the ratio.
  std::printf("median of %d rounds (aim: rescan <= 2x the stat walk)\n", rounds);
  row("rescan, nothing changed", median(rescan), "nftw, stat only", median(stat_walk));
  row("first scan, every file hashed", median(first_scan), "nftw, every file read", median(read_walk));
  fs::remove_all(root);
  return 0;
}
