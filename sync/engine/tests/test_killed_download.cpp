// A pass killed amid a download leaves its temporary beside the target; the next pass, which finds
// the journal still saying "syncing", removes it and downloads the file whole.
#include <signal.h>
#include <unistd.h>

#include "digests.hpp"
#include "run_fixture.hpp"

namespace redar::sync::engine::testing {
namespace {

namespace fs = std::filesystem;
using redar::testing::random_bytes;

std::size_t temporaries(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    n += entry.path().filename().string().rfind(".redar-sync-", 0) == 0;
  return n;
}

TEST_F(RunOnce, APassKilledAmidADownloadLeavesNoTemporaryAfterTheNext) {
  // Large enough that its download lasts well beyond the first bytes of its temporary.
  const std::string content = random_bytes(48u << 20, 21);
  upload(std::nullopt, "large.bin", content);
  const pid_t pid = start();
  // Killed once the download's temporary holds a few MiB (the link leads to the service itself, so
  // no front sees them go; the set-up's own small temporaries are not it).
  bool fired = false;
  for (int i = 0; i < 20000 && !fired; ++i) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec))
      if (entry.path().filename().string().rfind(".redar-sync-", 0) == 0 &&
          fs::file_size(entry.path(), ec) > (4u << 20) &&
          fs::file_size(entry.path(), ec) != static_cast<std::uintmax_t>(-1))
        fired = ::kill(pid, SIGKILL) == 0;
    if (!fired) ::usleep(500);
  }
  const auto killed = finish(pid);
  ASSERT_TRUE(killed.killed) << "the download ended before its temporary was seen: " << killed.err;
  EXPECT_EQ(temporaries(folder()), 1u);
  EXPECT_FALSE(fs::exists(folder() / "large.bin"));

  converge();
  EXPECT_EQ(temporaries(folder()), 0u);
  EXPECT_TRUE(read("large.bin") == content) << "not the drive's content";
}

}  // namespace
}  // namespace redar::sync::engine::testing
