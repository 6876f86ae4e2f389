// The file writer: every byte reaches the file in order whatever the piece sizes (and while its
// writer and flusher threads run beside the caller), and a failing disk write surfaces as an error
// instead of a short file reported as complete, whether it fails on the caller's thread or on the
// writer's. A failing flush: see test_http_full_disk.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "service_process.hpp"
#include "store/content/file_writer.hpp"

namespace redar::content {
namespace {

namespace fs = std::filesystem;

TEST(FileWriter, WritesEveryByteInOrderWhateverThePieces) {
  const auto path = fs::temp_directory_path() / ("redar-writer-" + std::to_string(::getpid()));
  std::mt19937 gen(3);
  // The last size passes the flush chunk twice, so the flusher runs beside the writes.
  for (std::size_t total : {std::size_t{0}, std::size_t{10}, FileWriter::kBlockSize - 1, FileWriter::kBlockSize,
                            5 * FileWriter::kBlockSize + 123, 2 * FileWriter::kFlushChunk + 123}) {
    const auto bytes = testing::random_bytes(total, static_cast<unsigned>(total));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
      FileWriter writer(fd, path.string());
      for (std::size_t at = 0; at < total;) {
        auto n = std::min<std::size_t>(total - at, 1 + gen() % 300000);
        writer.write(bytes.data() + at, n);
        at += n;
      }
      EXPECT_EQ(writer.size(), total);
      writer.sync();
    }
    ::close(fd);
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_TRUE(got.str() == bytes) << total << " bytes written, " << got.str().size() << " in the file";
  }
  fs::remove(path);
}

TEST(FileWriter, AFailedWriteIsAnError) {
  for (std::size_t total : {std::size_t{100}, 6 * FileWriter::kBlockSize}) {
    int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);  // every write fails with ENOSPC
    ASSERT_GE(fd, 0);
    const std::string chunk(64 * 1024, 'x');
    EXPECT_THROW(
        {
          FileWriter writer(fd, "/dev/full");
          for (std::size_t at = 0; at < total; at += chunk.size())
            writer.write(chunk.data(), std::min(chunk.size(), total - at));
          writer.finish();
        },
        std::system_error)
        << total;
    ::close(fd);
  }
}

TEST(FileWriter, AWriteThatFailsOnTheWriterThreadIsAnError) {
  // A file size limit makes the writes past it fail with EFBIG once the writer thread has taken over.
  const auto path = fs::temp_directory_path() / ("redar-writer-limit-" + std::to_string(::getpid()));
  const auto limit = FileWriter::kBackgroundFrom + 3 * FileWriter::kBlockSize + 17;
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  auto* const old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lower = before;
  lower.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
  for (bool end_with_finish : {false, true}) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(100 * 1000, 'x');
    int error = 0;
    std::uint64_t taken = 0;
    try {
      FileWriter writer(fd, path.string());
      // Without finish(), the failure must show at a later write; with it, up to just past the limit.
      const auto total = end_with_finish ? limit + 1 : 2 * FileWriter::kBackgroundFrom;
      while (taken < total) {
        const auto n = std::min<std::uint64_t>(chunk.size(), total - taken);
        writer.write(chunk.data(), n);
        taken += n;
      }
      writer.finish();
    } catch (const std::system_error& e) {
      error = e.code().value();
    }
    ::close(fd);
    EXPECT_EQ(error, EFBIG) << (end_with_finish ? "finish" : "write") << " after " << taken << " bytes";
  }
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  fs::remove(path);
}

}  // namespace
}  // namespace redar::content
