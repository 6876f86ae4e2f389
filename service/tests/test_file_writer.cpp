// The file writer: every byte reaches the file in order whatever the piece sizes (and while its
// flusher runs beside the writes), and a failing disk write surfaces as an error instead of a short
// file reported as complete. A failing flush: see test_http_full_disk.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "service_process.hpp"
#include "store/file_writer.hpp"

namespace redar {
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

}  // namespace
}  // namespace redar
