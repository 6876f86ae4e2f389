// Names and places of downloaded files: hostile names, existing files, concurrent reservations.
#include <redar/downloads/file_names.hpp>

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace redar::downloads;

namespace {

// Follows a downloaded file from address to place: the last segment of a URL is decoded, reduced
// to a base name and reserved as an empty file in a folder. Naming is checked with tables of input
// and expected text, while reservation works on real folders, each made by a TempDir that removes
// it when it goes out of scope. The threaded test shares one folder and one name among its
// callers, so uniqueness has to come from the reservation itself.
class TempDir {
 public:
  TempDir() {
    // GLib replaces the X's to make a new folder and hands over the string, so it is copied into
    // path_ before being freed.
    gchar* dir = g_dir_make_tmp("redar-names-XXXXXX", nullptr);
    path_ = dir;
    g_free(dir);
  }
  ~TempDir() {
    // The overload taking an error code reports a failed removal there; an exception leaving a
    // destructor would end the test run.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(SafeFileName, ReducesHostileNamesToASafeBaseName) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A backslash separates folders just as a slash does, leading dots and outer spaces go, control
  // characters are dropped, and a name with nothing left becomes "download". The row with a NUL
  // gives its length, 12, because a plain literal would end at that byte.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"Relazione finale è.pdf", "Relazione finale è.pdf"},
      {"../x", "x"},
      {"../../etc/passwd", "passwd"},
      {"a/b", "b"},
      {"/abs/path.txt", "path.txt"},
      {"..\\..\\win.ini", "win.ini"},
      {"dir/", "download"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"/", "download"},
      {"...", "download"},
      {".bashrc", "bashrc"},
      {"  spaced  .txt  ", "spaced  .txt"},
      {"a\nb\tc\x01\x1f.txt", "abc.txt"},
      {std::string("nul\0byte.txt", 12), "nulbyte.txt"},
      {"\x7f", "download"},
      {"\xc2\x85x.txt", "x.txt"},              // C1 control
      {"caf\xe9.txt", "caf\xef\xbf\xbd.txt"},  // invalid UTF-8 becomes U+FFFD
      {"a:b*c?.txt", "a:b*c?.txt"},            // fine on Linux
  };
  for (const auto& c : cases) EXPECT_EQ(safeFileName(c.in), c.out) << '"' << c.in << '"';
}

TEST(SafeFileName, CutsLongNamesOnACharacterBoundaryKeepingTheExtension) {
  struct Case {
    std::string in;
    std::string extension;
  };
  std::string accented;
  // Each è takes two bytes in UTF-8, so this makes 300 bytes, and a cut at an arbitrary byte could
  // split a letter.
  for (int i = 0; i < 150; ++i) accented += "è";
  const Case cases[] = {
      {std::string(300, 'a') + ".pdf", ".pdf"},
      {accented + ".txt", ".txt"},
      {std::string(250, 'b') + ".tar.gz", ".tar.gz"},
      {"a." + std::string(250, 'b'), ""},  // an "extension" this long is just part of the name
  };
  for (const auto& c : cases) {
    const std::string out = safeFileName(c.in);
    EXPECT_LE(out.size(), kMaxNameBytes) << c.in.size();
    // A UTF-8 character has at most four bytes, so stepping back to a boundary loses at most
    // three: the result may be that far below the limit, not further.
    EXPECT_GT(out.size(), kMaxNameBytes - 4) << "cut, not emptied";
    EXPECT_TRUE(g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) << out;
    EXPECT_EQ(out.substr(0, 1), c.in.substr(0, 1));
    if (!c.extension.empty()) {
      EXPECT_EQ(out.substr(out.size() - c.extension.size()), c.extension) << out;
    }
  }
}

TEST(UniqueDestination, NumbersTheNameUntilItIsFree) {
  struct Case {
    std::vector<std::string> existing;
    std::string name;
    std::string expected;
  };
  // Counting starts at 1 and takes the first gap: with "a.txt" and "a (2).txt" present the answer
  // is "a (1).txt". The number goes before the extension, where ".tar.gz" counts as one but
  // "v1.2.zip" splits only at ".zip". The last row needs a file system that tells upper from lower
  // case.
  const Case cases[] = {
      {{}, "a.txt", "a.txt"},
      {{"a.txt"}, "a.txt", "a (1).txt"},
      {{"a.txt", "a (1).txt", "a (2).txt"}, "a.txt", "a (3).txt"},
      {{"a.txt", "a (2).txt"}, "a.txt", "a (1).txt"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive (1).tar.gz"},
      {{"README"}, "README", "README (1)"},
      {{"v1.2.zip"}, "v1.2.zip", "v1.2 (1).zip"},
      {{"a.txt"}, "A.txt", "A.txt"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The temporary stream closes at the end of the statement, so the three bytes are written
    // before a name is requested; the size check below relies on them.
    for (const auto& name : c.existing) std::ofstream(dir.path() / name) << "old";
    std::error_code error;
    const fs::path got = uniqueDestination(dir.path(), c.name, error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(got, dir.path() / c.expected);
    // The destination is reserved as an empty file; the existing ones are untouched.
    EXPECT_TRUE(fs::is_regular_file(got));
    EXPECT_EQ(fs::file_size(got), 0u);
    for (const auto& name : c.existing) EXPECT_EQ(fs::file_size(dir.path() / name), 3u);
  }
}

TEST(UniqueDestination, NeverFollowsALinkThatTakesTheName) {
  TempDir dir;
  TempDir elsewhere;
  const fs::path target = elsewhere.path() / "planted.txt";
  fs::create_symlink(target, dir.path() / "report.txt");  // dangling: O_CREAT alone would follow it
  std::error_code error;
  EXPECT_EQ(uniqueDestination(dir.path(), "report.txt", error), dir.path() / "report (1).txt");
  // Creating the file through the link would have made this target in the other folder.
  EXPECT_FALSE(fs::exists(target));
}

TEST(UniqueDestination, ConcurrentCallersNeverShareAFile) {
  TempDir dir;
  std::mutex lock;
  std::set<fs::path> paths;
  int failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        std::error_code error;
        fs::path p = uniqueDestination(dir.path(), "same.bin", error);
        // Locked only after the reservation, so the calls really overlap and the lock guards just
        // the shared set and counter.
        std::lock_guard<std::mutex> guard(lock);
        // The second member of insert's result is false when another call already returned the
        // same path.
        if (p.empty() || !paths.insert(p).second) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // 8 threads with 25 calls each make 200 distinct paths.
  EXPECT_EQ(paths.size(), 200u);
}

TEST(UniqueDestination, ReportsAFolderItCannotWriteTo) {
  TempDir dir;
  std::error_code error;
  EXPECT_TRUE(uniqueDestination(dir.path() / "missing", "a.txt", error).empty());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(LastPathSegment, DecodesTheLastSegment) {
  struct Case {
    std::string url;
    std::string segment;
  };
  // The segment is cut out before it is decoded: "a%2Fb" gives "a/b", not "b". A decoded segment
  // can therefore hold slashes and must still go through safeFileName.
  const Case cases[] = {
      {"http://h/a/b/report%20final.pdf?x=1#frag", "report final.pdf"},
      {"http://h/a/b/", ""},
      {"http://h", ""},
      {"http://h/%C3%A8.txt", "è.txt"},
      {"http://h/a%2Fb", "a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(lastPathSegment(c.url), c.segment) << c.url;
  // Decoding never smuggles a path in: the name made from it is a base name.
  EXPECT_EQ(safeFileName(lastPathSegment("http://h/..%2F..%2Fetc%2Fpasswd")), "passwd");
}

TEST(DownloadDirectory, FallsBackToDownloadsInTheHomeFolder) {
  // ctest runs this binary with a HOME and XDG_CONFIG_HOME of its own and no user-dirs.dirs.
  const char* home = std::getenv("REDAR_TEST_ISOLATED_HOME");
  // Without the variable the result would depend on the real user's home and settings.
  if (home == nullptr) GTEST_SKIP() << "needs the isolated HOME that ctest sets";
  const fs::path dir = downloadDirectory();
  EXPECT_EQ(dir, fs::path(home) / "Downloads");
  EXPECT_TRUE(fs::is_directory(dir));
}

}  // namespace
