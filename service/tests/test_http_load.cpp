// Many clients at once, and a hard kill in the middle of uploads: nothing listed is ever lost or
// partial, and nothing unlisted is left on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "service_process.hpp"

namespace redar::testing {
namespace {

using nlohmann::json;

// Two stress tests run many threads against one real service and then compare what it lists with
// what was sent. The bytes of nearly every file follow from its name, so the listing is enough to
// tell what each must hold, without a record of the uploads. Contents are read back through
// `download`, which takes the link from the item answer, cuts off the origin and fetches the path
// without the token; a failed fetch gives a marker text in place of the bytes. The threads share
// atomics but have a client each, and the totals are read after the joins.
std::string download(HttpClient& c, const std::string& token, const std::string& origin, const std::string& uid) {
  auto item = body_of(c.Get("/api/redar/files/" + uid, bearer(token)));
  auto url = item.at("downloadUrl").get<std::string>();
  auto r = c.Get(url.substr(origin.size()));
  if (!r || r->status != 200) return "<download failed>";
  return r->body;
}

TEST(HttpLoad, ConcurrentUploadsAndListingsLoseNothing) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test");
  auto setup = svc.client();
  auto folder = body_of(create_folder(setup, token, "Shared"))["uid"].get<std::string>();

  constexpr int kWriters = 8, kFilesEach = 8;
  // Keeps the listers running. It is cleared after the last writer is joined, so that listings
  // overlap the whole upload phase.
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0}, listings{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      auto c = svc.client();
      for (int f = 0; f < kFilesEach; ++f) {
        auto name = "w" + std::to_string(w) + "-" + std::to_string(f) + ".bin";
        // Size and seed come from the two numbers in the name: writer 3, file 5 sends 46000 bytes
        // with seed 305.
        auto r = upload(c, token, name, random_bytes(1000 + 9000 * f, static_cast<unsigned>(w * 100 + f)), folder);
        if (!r || r->status != 201) ++failures;
      }
      // Every writer also uploads one file under the same name: all are kept, numbered.
      auto r = upload(c, token, "same.txt", "writer " + std::to_string(w), folder);
      if (!r || r->status != 201) ++failures;
    });
  }
  for (int l = 0; l < 3; ++l) {
    threads.emplace_back([&] {
      auto c = svc.client();
      while (writing) {
        auto r = list(c, token, "?parentId=" + folder);
        // With exceptions off, a cut-off answer parses to a discarded value, which is no object
        // and counts as a failure; a throw would leave the thread and end the process.
        if (!r || r->status != 200 || !json::parse(r->body, nullptr, false).is_object()) ++failures;
        ++listings;
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) threads[static_cast<std::size_t>(w)].join();
  writing = false;
  for (std::size_t i = kWriters; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(listings, 0);

  auto listing = body_of(list(setup, token, "?parentId=" + folder));
  ASSERT_EQ(listing["files"].size(), static_cast<std::size_t>(kWriters * kFilesEach + kWriters));
  std::set<std::string> same_contents;
  for (const auto& item : listing["files"]) {
    auto name = item["name"].get<std::string>();
    auto bytes = download(setup, token, svc.origin(), item["uid"]);
    // Which writer got which number depends on timing, so these files are judged as a set of
    // contents and not one by one.
    if (name.rfind("same", 0) == 0) {
      same_contents.insert(bytes);
      continue;
    }
    int w = 0, f = 0;
    ASSERT_EQ(std::sscanf(name.c_str(), "w%d-%d.bin", &w, &f), 2) << name;
    EXPECT_EQ(bytes, random_bytes(1000 + 9000 * static_cast<std::size_t>(f), static_cast<unsigned>(w * 100 + f)))
        << name;
  }
  EXPECT_EQ(same_contents.size(), static_cast<std::size_t>(kWriters));
  auto names = names_of(listing);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  EXPECT_EQ(body_of(list(setup, token))["files"][0]["_count"]["children"], kWriters * kFilesEach + kWriters);
}

// An upload whose body trickles in, so that a kill lands in the middle of it.
HttpResult slow_upload(HttpClient& c, const std::string& token, const std::string& name, const std::string& content) {
  const std::string boundary = "redarTestBoundary7MA4YWxkTrZu0gW";
  auto head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
              "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  auto body = head + content + "\r\n--" + boundary + "--\r\n";
  // The body is copied into the provider, which is called with a growing offset until the
  // announced size is sent. At 32 KiB and 2 ms a call, a file near 1000 KiB takes 62 ms or more.
  return c.Post(
      "/api/redar/files", bearer(token), body.size(),
      [body](std::size_t offset, std::size_t length, DataSink& sink) {
        auto n = std::min<std::size_t>(length, 32 * 1024);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return sink.write(body.data() + offset, n);
      },
      "multipart/form-data; boundary=" + boundary);
}

TEST(HttpLoad, KillDuringUploadsLeavesOnlyCompleteFiles) {
  ServiceProcess svc;
  auto token = svc.add_user("a@x.test");
  // Gives between 200 KiB and just under 1000 KiB. The hash is stable within this process, which
  // outlives the killed service, so the same call yields the expected bytes after the restart.
  auto content_for = [](const std::string& name) {
    auto seed = static_cast<unsigned>(std::hash<std::string>{}(name));
    return random_bytes(200 * 1024 + seed % (800 * 1024), seed);
  };
  {
    auto c = svc.client();
    for (int i = 0; i < 3; ++i) {
      auto name = "before-" + std::to_string(i) + ".bin";
      ASSERT_EQ(upload(c, token, name, content_for(name))->status, 201);
    }
  }

  std::atomic<bool> running{true};
  std::atomic<int> completed{0};
  std::vector<std::thread> uploaders;
  for (int t = 0; t < 6; ++t) {
    uploaders.emplace_back([&, t] {
      auto c = svc.client();
      for (int n = 0; running; ++n) {
        auto name = "t" + std::to_string(t) + "-" + std::to_string(n) + ".bin";
        auto r = (t % 2) ? slow_upload(c, token, name, content_for(name)) : upload(c, token, name, content_for(name));
        if (r && r->status == 201) ++completed;
        if (!r) break;  // the service is gone
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The kill comes before the flag is cleared: the other way round, uploaders could finish their
  // requests and stop before it lands.
  svc.kill_hard();
  running = false;
  for (auto& t : uploaders) t.join();
  EXPECT_GT(completed, 0);

  svc.start();  // same data directory; the token is still valid
  auto c = svc.client();
  auto listing = body_of(list(c, token));
  std::size_t files = listing["files"].size();
  // An upload may be stored while its 201 is lost in the kill, so the count of answers is a lower
  // bound: 40 answers mean 43 files or more.
  EXPECT_GE(files, 3u + static_cast<std::size_t>(completed));
  for (int i = 0; i < 3; ++i) EXPECT_NO_FATAL_FAILURE(uid_of(listing, "before-" + std::to_string(i) + ".bin"));
  for (const auto& item : listing["files"]) {
    auto name = item["name"].get<std::string>();
    auto expected = content_for(name);
    EXPECT_EQ(item["size"], expected.size()) << name;
    // Compared outside EXPECT_EQ so that a mismatch does not print up to a megabyte of bytes.
    EXPECT_TRUE(download(c, token, svc.origin(), item["uid"]) == expected) << name << " differs";
  }
  if (!svc.remote()) {
    // No temporary file and no content without an item survive the restart.
    EXPECT_EQ(svc.unfinished_uploads(), 0u);
    EXPECT_EQ(svc.stored_objects(), files);
  } else {
    // Every listed item has its object (read above); an upload cut before its row was written may
    // leave an object without one, which `gc` collects after its grace period.
    EXPECT_GE(svc.stored_objects(), files);
  }
}

}  // namespace
}  // namespace redar::testing
