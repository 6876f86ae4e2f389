// The sync journal at scale, beside baselines measured in the same run on the same disk:
//   load:   load_base of N entries   against reading the same rows with a bare SQLite query
//   commit: one rename's commit       against a bare one-row update transaction (same pragmas)
//   commit: one rename's commit       against store_base rewriting all N rows
// Usage: redar-sync-journal-bench [entries, default 100000] [commits, default 200] [dir, default /var/tmp]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "redar/sync/journal.hpp"

using namespace redar::sync;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds with their fraction, taken on the steady clock so that a change of the system time
// during the run cannot distort a sample.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's samples keep their order. An even count gives the upper of
// the two middle values: for 200 samples, index 100. Needs at least one sample.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Folders and files draw on one inode counter, so the tree holds `entries` entries in all, not
// that many files. A full folder uses 1000 numbers, its own and those of 999 files: folder 0 has
// inode 1 and files u2 to u1000, folder 1 has inode 1001 and uid d1, so there is no u1001.
BaseTree make_base(int entries) {
  BaseTree base;
  std::uint64_t inode = 1;
  const int per_folder = 1000;
  for (int f = 0; inode <= static_cast<std::uint64_t>(entries); ++f) {
    const std::string folder = "folder " + std::to_string(f);
    base.link(BaseEntry{Uid("d" + std::to_string(f)), Path::of(folder), Kind::folder, "", 1,
                        LocalStamp{FileId{1, inode++}, 0, 0}});
    // The second condition ends the last folder early once the total is reached. Braced
    // initialisers run left to right, so the uid reads `inode` before the increment in the stamp:
    // u2 gets inode 2.
    for (int i = 1; i < per_folder && inode <= static_cast<std::uint64_t>(entries); ++i)
      base.link(BaseEntry{Uid("u" + std::to_string(inode)), Path::of(folder + "/file " + std::to_string(i) + ".txt"),
                          Kind::file, std::string(64, 'a'), 3, LocalStamp{FileId{1, inode++}, 4096, 1767400000}});
  }
  return base;
}

// A failing statement ends the process with status 1, so a broken baseline never reaches the
// printed ratios.
void sql(sqlite3* db, const char* text) {
  if (sqlite3_exec(db, text, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", text, sqlite3_errmsg(db));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int commits = argc > 2 ? std::atoi(argv[2]) : 200;
  const fs::path dir = fs::path(argc > 3 ? argv[3] : "/var/tmp") / ("redar-journal-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const auto file = dir / "journal";
  const SyncIdentity identity{"http://127.0.0.1:47800", "bench@example.org"};

  BaseTree base = make_base(entries);
  auto journal = Journal::open(file, identity);
  // The full store is timed once, so the last ratio sets a median against a single sample.
  auto start = Clock::now();
  journal.store_base(base);
  const double store_ms = ms_since(start);

  std::vector<double> load, raw;
  // Each round times both ways of reading, so a change in the disk's load or cache during the run
  // touches both medians.
  for (int round = 0; round < 5; ++round) {
    start = Clock::now();
    const auto loaded = journal.load_base();
    load.push_back(ms_since(start));
    if (loaded.entries().size() != base.entries().size()) return std::fprintf(stderr, "load lost entries\n"), 1;

    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT uid, path, kind, hash, version, device, inode, size, mtime_ns FROM base ORDER BY path",
                       -1, &st, nullptr);
    std::vector<std::pair<std::string, std::string>> rows;
    // Opening and preparing stay outside the timing; it covers stepping through the rows and
    // copying the uid and path of each.
    start = Clock::now();
    while (sqlite3_step(st) == SQLITE_ROW)
      rows.emplace_back(std::string(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0)),
                        std::string(static_cast<const char*>(sqlite3_column_blob(st, 1)), sqlite3_column_bytes(st, 1)));
    raw.push_back(ms_since(start));
    // The statement has to be finalized first: sqlite3_close refuses a connection that still has
    // one.
    sqlite3_finalize(st);
    sqlite3_close(db);
  }

  std::vector<double> commit;
  for (int k = 0; k < commits; ++k) {
    // Spreads the renames over the tree, within 2 to entries - 1: k = 0 picks u2, k = 1 picks
    // u7921. With the defaults the modulus is 99998, which shares no factor with 7919, so the 200
    // picks all differ.
    const Uid uid("u" + std::to_string(2 + (k * 7919) % (entries - 2)));
    const auto* e = base.find(uid);
    // Some numbers belong to folders, whose uids start with d; such a pick finds nothing and adds
    // no sample.
    if (!e) continue;
    // Renames the file within its own folder. The k in the new name keeps the targets distinct.
    const Operation op = MoveLocal{LocalExpectation{e->path, e->local},
                                   e->path.parent().child(Name::of("r" + std::to_string(k))),
                                   uid,
                                   RemoteParent{},
                                   e->remote_version,
                                   true};
    const Outcome outcome{};
    // The sample covers the whole bookkeeping of one operation, not just the database write;
    // building the operation is left out.
    start = Clock::now();
    const auto change = capture_change(base, op, outcome, {});
    record_outcome(base, op, outcome, {});
    journal.commit_operation(change, base);
    commit.push_back(ms_since(start));
  }

  sqlite3* db = nullptr;
  sqlite3_open_v2((dir / "baseline").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sql(db, "PRAGMA journal_mode = WAL");
  // In WAL mode, FULL syncs the log at every commit, so each bare sample includes a wait for the
  // disk.
  sql(db, "PRAGMA synchronous = FULL");
  sql(db, "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)");
  sql(db, "INSERT INTO t VALUES (1, 'x')");
  std::vector<double> bare;
  for (int k = 0; k < commits; ++k) {
    start = Clock::now();
    sql(db, "BEGIN IMMEDIATE");
    sql(db, ("UPDATE t SET v = 'v" + std::to_string(k) + "' WHERE k = 1").c_str());
    sql(db, "COMMIT");
    bare.push_back(ms_since(start));
  }
  sqlite3_close(db);
  fs::remove_all(dir);

  std::printf("entries %d, commits %d\n", entries, commits);
  std::printf("load_base          %9.2f ms   bare query        %9.2f ms   ratio %6.2f\n", median(load), median(raw),
              median(load) / median(raw));
  std::printf("commit (rename)    %9.3f ms   bare update       %9.3f ms   ratio %6.2f\n", median(commit), median(bare),
              median(commit) / median(bare));
  std::printf("commit (rename)    %9.3f ms   store_base (all)  %9.2f ms   ratio %6.4f\n", median(commit), store_ms,
              median(commit) / store_ms);
  return 0;
}
