// A plan of many transfers, which the executor runs several at a time, where one of them meets a
// world that moved under it (its local file edited, or its drive item given new content, right
// before it starts): every other transfer ends and is committed, none is planned twice, and the
// next plan of the same pass holds the failed one alone.
#include <fstream>
#include <functional>

#include "digests.hpp"
#include "run_fixture.hpp"

namespace redar::sync::engine::testing {
namespace {

namespace fs = std::filesystem;
using redar::testing::random_bytes;
using redar::testing::sha256_hex;

std::optional<std::string> transferred(const Operation& op) {
  if (const auto* up = std::get_if<UploadNewFile>(&op)) return up->local.path.str();
  if (const auto* up = std::get_if<UploadContent>(&op)) return up->local.path.str();
  if (const auto* down = std::get_if<DownloadNewFile>(&op)) return down->path.str();
  if (const auto* down = std::get_if<DownloadContent>(&op)) return down->local.path.str();
  return std::nullopt;
}

TEST_F(RunOnce, OneFailedTransferAmongManyIsPlannedAgainAlone) {
  constexpr int kFiles = 40;
  constexpr int kFailing = 19;  // the 20th transfer to start
  struct Case {
    std::string folder;
    bool on_the_drive;  // made on the drive and downloaded, else made locally and uploaded
  };
  const std::vector<Case> cases{{"uploads", false}, {"downloads", true}};
  converge();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto name = [&](int i) { return "file " + std::to_string(i) + ".bin"; };
    const auto content = [&](int i) {
      return random_bytes(3000 + i, static_cast<unsigned>(i + (c.on_the_drive ? 100 : 0)));
    };
    const std::string changed = "changed under the plan (" + c.folder + ")";
    if (c.on_the_drive) {
      const auto parent = client.create_folder(std::nullopt, Name::of(c.folder));
      for (int i = 0; i < kFiles; ++i) upload(parent.item.uid, name(i), content(i));
    } else {
      for (int i = 0; i < kFiles; ++i) write(c.folder + "/" + name(i), content(i));
    }

    std::map<std::string, int> heard;
    std::vector<std::string> others;  // the operations besides transfers, in every plan of the pass
    int started = 0;
    std::string failed;
    const auto report = pass_here([&](const Operation& op) {
      const auto path = transferred(op);
      if (!path) {
        others.push_back(describe(op));
        return;
      }
      ++heard[*path];
      if (started++ != kFailing) return;
      failed = *path;
      if (!c.on_the_drive) {
        write(*path, changed);
        return;
      }
      const auto& down = std::get<DownloadNewFile>(op);
      const fs::path file = dir_ / "home" / "edit";
      std::ofstream(file, std::ios::binary | std::ios::trunc) << changed;
      client.upload_content({file, stamp_of(file), std::nullopt}, down.uid, down.version);
    });
    EXPECT_EQ(report.status.state, PassState::idle) << report.line;
    ASSERT_FALSE(failed.empty()) << "fewer transfers than planned";
    EXPECT_EQ(heard.size(), static_cast<std::size_t>(kFiles));
    for (const auto& [path, times] : heard) EXPECT_EQ(times, path == failed ? 2 : 1) << path;
    // The folder's creation, once: a transfer that ended but whose commit was lost would come back
    // in the next plan as a record of both sides agreeing.
    EXPECT_EQ(others.size(), 1u) << ::testing::PrintToString(others);

    converge();
    std::size_t files = 0;
    for (const auto& [path, entry] : drive_tree()) {
      if (entry.item.kind != Kind::file || path.rfind(c.folder + "/", 0) != 0) continue;
      ++files;
      const int i = std::stoi(path.substr(c.folder.size() + 6));
      EXPECT_EQ(entry.item.hash, sha256_hex(path == failed ? changed : content(i))) << path;
    }
    EXPECT_EQ(files, static_cast<std::size_t>(kFiles));
  }
}

}  // namespace
}  // namespace redar::sync::engine::testing
