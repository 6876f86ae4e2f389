// Real WebKitGTK downloads from a small HTTP server in the test process, into a download folder
// that the test's own XDG configuration points at.
#include <redar/downloads/downloader.hpp>
#include <redar/downloads/file_names.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace redar::downloads;

namespace {

// Set in main before the tests run.
fs::path gRoot;  // the test's HOME and XDG folders live below it

// Bytes that depend only on size and seed, so the same content can be compared after a download.
// Unsigned overflow wraps by definition. Seed 7 gives x = 3429651764, shifted right by 16 this is
// 52332, and its low byte makes the first character 108.
std::string payload(size_t size, unsigned seed) {
  std::string out(size, '\0');
  unsigned x = seed;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return out;
}

// Binary mode, since the payloads hold arbitrary bytes.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// 307200 bytes, against 4096 for kData.
const std::string kReport = payload(300 * 1024, 7);
const std::string kData = payload(4096, 11);

// Answers the known paths with a payload and the rest with a 404 that has a body, so a client
// ignoring the status would have something to save.
void serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
  const std::string p(path);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  const std::string* body = nullptr;
  if (p == "/files/7f3a") {
    // Two names on purpose: the encoded filename* takes precedence over filename, so a saved
    // "fallback.pdf" would show that the wrong one was used.
    soup_message_headers_append(headers, "Content-Disposition",
                                "attachment; filename=\"fallback.pdf\"; "
                                "filename*=UTF-8''Relazione%20finale%20%C3%A8.pdf");
    body = &kReport;
  } else if (p == "/hostile") {
    // Seen from home/Scaricati, two levels up is gRoot, which is where the test later checks that
    // no file appeared.
    soup_message_headers_append(headers, "Content-Disposition", "attachment; filename=\"../../escaped.txt\"");
    body = &kData;
  } else if (p == "/plain/data.bin") {
    body = &kData;
  }
  if (body == nullptr) {
    soup_server_message_set_status(msg, 404, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, "not here", 8);
    return;
  }
  soup_server_message_set_status(msg, 200, nullptr);
  soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY, body->data(), body->size());
}

// Server and downloads are both driven by the default main context of this thread, so neither
// makes progress here unless a test iterates the loop.
class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = soup_server_new(nullptr, nullptr);
    // A null path registers `serve` for the whole server.
    soup_server_add_handler(server_, nullptr, serve, nullptr, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system pick a free port; the one chosen is read back from the server's URIs
    // below.
    ASSERT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
        << (error ? error->message : "");
    GSList* uris = soup_server_get_uris(server_);
    base_ = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

    context_ = webkit_web_context_new_ephemeral();
    dir_ = downloadDirectory();
    ASSERT_FALSE(dir_.empty());
    // The tests share one download folder, so each starts by emptying it.
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
  }
  void TearDown() override {
    g_object_unref(context_);
    g_object_unref(server_);
  }

  // Its notifications' actions record the file they were given in place of opening it.
  Downloader downloader() {
    FileActions actions;
    actions.open = [this](const fs::path& file) { acted_.push_back("open " + file.string()); };
    actions.showInFolder = [this](const fs::path& file) { acted_.push_back("show " + file.string()); };
    // The empty directory makes the downloader fall back to downloadDirectory(), so the XDG lookup
    // is exercised too. The callbacks capture the fixture, which must outlive the downloads.
    return Downloader(
        context_, [this](const Notification& n) { notes_.push_back(n); }, {}, actions);
  }

  // Runs the main loop until `count` downloads have reported, at most a minute.
  bool waitFor(size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (results_.size() < count && std::chrono::steady_clock::now() < end) {
      // The iteration does not block, so the deadline is checked even when no event arrives; the
      // short sleep keeps the loop from spinning.
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    return results_.size() >= count;
  }

  // Results are appended in the order downloads finish, which need not be the order they were
  // started.
  std::function<void(const Result&)> record() {
    return [this](const Result& r) { results_.push_back(r); };
  }

  SoupServer* server_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::string base_;
  fs::path dir_;
  std::vector<Result> results_;
  std::vector<Notification> notes_;
  std::vector<std::string> acted_;
};

// The folder name comes from the user-dirs.dirs file that main writes, so the default "Downloads"
// would fail here.
TEST_F(DownloaderTest, TheDownloadFolderComesFromTheUsersXdgSettings) {
  EXPECT_EQ(dir_, gRoot / "home" / "Scaricati");
  EXPECT_TRUE(fs::is_directory(dir_));
}

TEST_F(DownloaderTest, SavesUnderTheServersNameAndNeverReusesAName) {
  Downloader d = downloader();
  // Two at once, then a third: each gets its own file.
  ASSERT_TRUE(d.start(base_ + "/files/7f3a", record()));
  // Started before the loop runs again, so both downloads are in flight together and compete for
  // the same name.
  ASSERT_TRUE(d.start(base_ + "/files/7f3a", record()));
  ASSERT_TRUE(waitFor(2));
  ASSERT_TRUE(d.start(base_ + "/files/7f3a", record()));
  ASSERT_TRUE(waitFor(3));

  std::set<fs::path> files;
  for (const Result& r : results_) {
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.file.parent_path(), dir_);
    EXPECT_EQ(readFile(r.file), kReport) << r.file;
    // A set of paths: two results sharing a file would leave fewer than three entries.
    files.insert(r.file);
  }
  EXPECT_EQ(namesIn(dir_), (std::set<std::string>{"Relazione finale è.pdf", "Relazione finale è (1).pdf",
                                                  "Relazione finale è (2).pdf"}));
  EXPECT_EQ(files.size(), 3u);
  // The first two may finish in either order, but the third starts after both have reported, so
  // its number is certain.
  EXPECT_EQ(results_[2].file.filename(), "Relazione finale è (2).pdf");

  ASSERT_EQ(notes_.size(), 3u);
  EXPECT_EQ(notes_[2].summary, "Download completato");
  EXPECT_EQ(notes_[2].body, "Relazione finale è (2).pdf è stato salvato in " + dir_.string());
  EXPECT_FALSE(notes_[2].failed);
  // Its actions act on the file saved for this download, not on the name the server suggested.
  ASSERT_TRUE(notes_[2].activated);
  // Four keys give three records: "default" and "open" both open the file, "show" shows it, and
  // "unknown" is ignored.
  for (const char* key : {"default", "open", "show", "unknown"}) notes_[2].activated(key);
  const std::string saved = results_[2].file.string();
  EXPECT_EQ(acted_, (std::vector<std::string>{"open " + saved, "open " + saved, "show " + saved}));
}

TEST_F(DownloaderTest, KeepsAnExistingFileAndStaysInTheFolderWhateverTheNameSays) {
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // download starts.
  std::ofstream(dir_ / "data.bin") << "keep me";
  Downloader d = downloader();
  ASSERT_TRUE(d.start(base_ + "/plain/data.bin", record()));
  ASSERT_TRUE(d.start(base_ + "/hostile", record()));
  ASSERT_TRUE(waitFor(2));
  for (const Result& r : results_) ASSERT_TRUE(r.ok) << r.url << ": " << r.error;

  EXPECT_EQ(readFile(dir_ / "data.bin"), "keep me");
  // data.bin is taken, so the first free candidate is number 1, placed before the extension.
  EXPECT_EQ(readFile(dir_ / "data (1).bin"), kData);
  // The hostile name is cut to its base name inside the download folder.
  EXPECT_EQ(namesIn(dir_), (std::set<std::string>{"data.bin", "data (1).bin", "escaped.txt"}));
  EXPECT_FALSE(fs::exists(gRoot / "escaped.txt"));
  EXPECT_FALSE(fs::exists(gRoot / "home" / "escaped.txt"));
}

TEST_F(DownloaderTest, AnErrorStatusFailsWithoutLeavingAFile) {
  Downloader d = downloader();
  ASSERT_TRUE(d.start(base_ + "/files/gone.pdf", record()));
  ASSERT_TRUE(waitFor(1));
  EXPECT_FALSE(results_[0].ok);
  EXPECT_NE(results_[0].error.find("404"), std::string::npos) << results_[0].error;
  // The status is checked before a destination is reserved, so no empty file was created either.
  EXPECT_TRUE(namesIn(dir_).empty());
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_EQ(notes_[0].summary, "Download non riuscito");
  // The name comes from the address, since the 404 ends the download before a suggested name is
  // taken.
  EXPECT_EQ(notes_[0].body, "Impossibile scaricare gone.pdf");
  EXPECT_TRUE(notes_[0].failed);
  EXPECT_TRUE(notes_[0].actions.empty()) << "nothing to open";
}

TEST_F(DownloaderTest, RefusesEveryOtherScheme) {
  Downloader d = downloader();
  // The file exists, so a refusal of its file address cannot be put down to a missing file.
  const fs::path local = gRoot / "secret.txt";
  std::ofstream(local) << "local";
  for (const std::string& url : {"file://" + local.string(), std::string("data:,hello"),
                                 std::string("ftp://127.0.0.1/x"), std::string("about:blank")}) {
    results_.clear();
    EXPECT_FALSE(d.start(url, record())) << url;
    // A refusal reports from inside start(), so the result is there without running the loop.
    ASSERT_EQ(results_.size(), 1u) << url;
    EXPECT_FALSE(results_[0].ok);
  }
  // Give a wrongly started download time to land.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(namesIn(dir_).empty());
  // A refused address reaches only the callback, not the notifier.
  EXPECT_TRUE(notes_.empty());
}

}  // namespace

int main(int argc, char** argv) {
  // A HOME and XDG configuration of the test's own, set before GLib reads them.
  gchar* root = g_dir_make_tmp("redar-downloads-XXXXXX", nullptr);
  gRoot = root;
  g_free(root);
  fs::create_directories(gRoot / "home");
  fs::create_directories(gRoot / "config");
  // GLib expands $HOME in this file, giving gRoot/home/Scaricati once HOME is set below.
  std::ofstream(gRoot / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Scaricati\"\n";
  setenv("HOME", (gRoot / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (gRoot / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (gRoot / "cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (gRoot / "data").c_str(), 1);

  // Initialised after the environment is set, because GLib caches the user's folders once it has
  // looked them up.
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::error_code ignored;
  // A failed clean-up is ignored so that it cannot change the test result returned below.
  fs::remove_all(gRoot, ignored);
  return status;
}
