// A saved download's notification, end to end on a private bus: the notification server invokes
// each action, and the test sees what was opened: the address handed to the launcher, or the items
// a file manager (org.freedesktop.FileManager1, written for the test) was asked to show.
#include <redar/downloads/downloader.hpp>
#include <redar/downloads/file_actions.hpp>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fake_notification_server.hpp"

using namespace redar::downloads;
using redar::downloads::testing::FakeNotificationServer;
using redar::testing::spinFor;
using redar::testing::spinUntil;

namespace {

// Owns org.freedesktop.FileManager1 and records the items of each ShowItems, and the folders of
// each ShowFolders.
class FakeFileManager {
 public:
  FakeFileManager() { served_.waitUntilOwned(std::chrono::seconds(5)); }
  bool owned() const { return served_.owned(); }
  const std::vector<std::vector<std::string>>& calls() const { return calls_; }
  const std::vector<std::vector<std::string>>& folderCalls() const { return folderCalls_; }

 private:
  std::vector<std::vector<std::string>> calls_;
  std::vector<std::vector<std::string>> folderCalls_;
  void record(const char* method, std::vector<std::string> shown) {
    if (g_strcmp0(method, "ShowFolders") == 0) {
      folderCalls_.push_back(std::move(shown));
    } else {
      calls_.push_back(std::move(shown));
    }
  }
  static constexpr const char* kXml = R"XML(
<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)XML";
  static inline const GDBusInterfaceVTable kVTable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
         GDBusMethodInvocation* invocation, gpointer data) {
        GVariantIter* items = nullptr;
        g_variant_get(params, "(as&s)", &items, nullptr);
        const char* item = nullptr;
        std::vector<std::string> shown;
        while (g_variant_iter_next(items, "&s", &item)) shown.emplace_back(item);
        g_variant_iter_free(items);
        static_cast<FakeFileManager*>(data)->record(method, std::move(shown));
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr,
      nullptr,
      {}};

  redar::testing::ServedObject served_{"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kXml, &kVTable,
                                       this};  // last: serves calls once the rest exists
};

TEST(FileUri, IsAPercentEncodedFileAddressOfAnAbsolutePath) {
  EXPECT_EQ(fileUri("/home/a/Scaricati/Relazione è #1.pdf"), "file:///home/a/Scaricati/Relazione%20%C3%A8%20%231.pdf");
  EXPECT_EQ(fileUri("relative.txt"), "");
}

// Each action of "Download completato", invoked by the server: what it opens, with and without a
// file manager on the bus.
TEST(SavedDownloadNotification, EachActionOpensTheFileOrShowsItInItsFolder) {
  const std::filesystem::path file = "/home/prova/Scaricati/Relazione finale.pdf";
  const std::string fileAddress = "file:///home/prova/Scaricati/Relazione%20finale.pdf";
  const std::string folderAddress = "file:///home/prova/Scaricati";
  struct Case {
    std::string key;
    bool fileManager;
    std::vector<std::string> launched;
    std::vector<std::vector<std::string>> shown;
  };
  const Case cases[] = {
      {"default", true, {fileAddress}, {}},
      {"open", true, {fileAddress}, {}},
      {"show", true, {}, {{fileAddress}}},
      {"show", false, {folderAddress}, {}},
  };
  FakeNotificationServer server({"body", "actions"});
  ASSERT_TRUE(server.owned());
  std::vector<std::string> launched;
  Notifier notify = desktopNotifier("Nuvora Redar");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + (c.fileManager ? " with a file manager" : " without a file manager"));
    launched.clear();
    std::unique_ptr<FakeFileManager> manager;
    if (c.fileManager) {
      manager = std::make_unique<FakeFileManager>();
      ASSERT_TRUE(manager->owned());
    }
    const auto actions = desktopFileActions([&](const std::string& uri) {
      launched.push_back(uri);
      return true;
    });
    const std::size_t before = server.received().size();
    notify(savedNotification(file, actions));
    ASSERT_TRUE(spinUntil([&] { return server.received().size() == before + 1; }, std::chrono::seconds(5)));
    const auto& received = server.received().back();
    EXPECT_EQ(received.summary, "Download completato");
    EXPECT_EQ(received.actions,
              (std::vector<std::string>{"default", "Apri", "open", "Apri", "show", "Mostra nella cartella"}));
    spinFor(std::chrono::milliseconds(100));  // Notify's answer with the id
    server.invoke(received.id, c.key);
    const auto done = [&] { return !launched.empty() || (manager && !manager->calls().empty()); };
    ASSERT_TRUE(spinUntil(done, std::chrono::seconds(10)));
    spinFor(std::chrono::milliseconds(200));  // time for a second effect to show, if there were one
    EXPECT_EQ(launched, c.launched);
    EXPECT_EQ(manager ? manager->calls() : std::vector<std::vector<std::string>>{}, c.shown);
  }
}

// A folder shown for its own sake (the synced folder's "Apri cartella"): ShowFolders with its
// address, or, without a file manager, the address through the launcher; never ShowItems.
TEST(ShowFolder, OpensTheFolderInTheFileManagerElseThroughTheLauncher) {
  const std::string folderAddress = "file:///home/prova/Nuvora%20Redar";
  for (const bool fileManager : {true, false}) {
    SCOPED_TRACE(fileManager ? "with a file manager" : "without a file manager");
    std::unique_ptr<FakeFileManager> manager;
    if (fileManager) {
      manager = std::make_unique<FakeFileManager>();
      ASSERT_TRUE(manager->owned());
    }
    std::vector<std::string> launched;
    showFolder("/home/prova/Nuvora Redar", [&](const std::string& uri) {
      launched.push_back(uri);
      return true;
    });
    const auto done = [&] { return !launched.empty() || (manager && !manager->folderCalls().empty()); };
    ASSERT_TRUE(spinUntil(done, std::chrono::seconds(10)));
    spinFor(std::chrono::milliseconds(200));  // time for a second effect to show, if there were one
    EXPECT_EQ(launched, fileManager ? std::vector<std::string>{} : std::vector<std::string>{folderAddress});
    if (manager) {
      EXPECT_EQ(manager->folderCalls(), (std::vector<std::vector<std::string>>{{folderAddress}}));
      EXPECT_TRUE(manager->calls().empty());
    }
  }
  std::vector<std::string> launched;
  showFolder("relative/folder", [&](const std::string& uri) {
    launched.push_back(uri);
    return true;
  });
  spinFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(launched.empty()) << "a relative path is no folder to show";
}

TEST(SavedDownloadNotification, WithoutActionsOffersNone) {
  const Notification n = savedNotification("/tmp/a.txt");
  EXPECT_EQ(n.summary, "Download completato");
  EXPECT_EQ(n.body, "a.txt è stato salvato in /tmp");
  EXPECT_TRUE(n.actions.empty());
  EXPECT_FALSE(n.activated);
}

}  // namespace
