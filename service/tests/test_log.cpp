// The log: its levels, its one-line form on a terminal and under journald, lines of many threads
// kept whole, and the running service's events at the level it was given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "log/log.hpp"
#include "service_process.hpp"

namespace redar::log {
namespace {

namespace fs = std::filesystem;

TEST(Log, MessagesComeOnOneLine) {
  // A line break with the white space around it becomes a single space, and white space at the end
  // is dropped.
  EXPECT_EQ(one_line("connection failed: refused\n\tIs the server running?\n"),
            "connection failed: refused Is the server running?");
  EXPECT_EQ(one_line("a\r\n\r\nb  \n"), "a b");
  EXPECT_EQ(one_line("plain"), "plain");
}

TEST(Log, LevelsByName) {
  for (auto level : {Level::Error, Level::Warn, Level::Info, Level::Debug})
    EXPECT_EQ(level_named(name_of(level)), level) << name_of(level);
  // Names match exactly: neither another case, a longer word nor a number is taken for a level.
  for (const char* bad : {"", "Info", "warning", "trace", "3"}) EXPECT_FALSE(level_named(bad)) << bad;
}

// Builds the "device:inode" form in which systemd's JOURNAL_STREAM names a stream.
std::string device_and_inode(int fd) {
  // The struct keyword is needed because a function is called stat as well.
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

TEST(Log, JournalStreamNamesTheStandardErrorOrNot) {
  // A pipe has a device and inode of its own, so the match can be tested without a running
  // journal.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const auto own = device_and_inode(fds[1]);
  struct stat st {};
  ASSERT_EQ(::fstat(fds[1], &st), 0);
  // Same device, next inode: a check that compared the device alone would wrongly accept it.
  const auto other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
  EXPECT_TRUE(Sink::is_journal(fds[1], own.c_str()));
  // Near misses: nothing, a bare colon, text after the inode, a device without an inode, and a
  // leading space. The whole value has to match.
  for (const auto& text : {other, std::string(""), std::string(":"), own + "x", own.substr(0, own.find(':') + 1),
                           std::string("journal"), " " + own})
    EXPECT_FALSE(Sink::is_journal(fds[1], text.c_str())) << text;
  // getenv returns null for a variable that is not set.
  EXPECT_FALSE(Sink::is_journal(fds[1], nullptr));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Log, LinesOnATerminalAndUnderTheJournal) {
  struct Case {
    Level level;
    const char* plain;
    const char* journal;
  };
  // The journal prefixes are syslog priorities: 3 error, 4 warning, 6 informational, 7 debug. The
  // journal form drops the program and level names.
  const Case cases[] = {
      {Level::Error, "redar-service: error: a b\n", "<3>a b\n"},
      {Level::Warn, "redar-service: warn: a b\n", "<4>a b\n"},
      {Level::Info, "redar-service: info: a b\n", "<6>a b\n"},
      {Level::Debug, "redar-service: debug: a b\n", "<7>a b\n"},
  };
  // The second argument picks the form. line() returns the text, so it can be compared without
  // reading from descriptor 2.
  const Sink plain(2, false), journal(2, true);
  for (const auto& c : cases) {
    EXPECT_EQ(plain.line(c.level, "a\n  b\n"), c.plain);
    EXPECT_EQ(journal.line(c.level, "a\n  b\n"), c.journal);
  }
}

// Lines from many threads at once reach the file whole, each on a line of its own.
TEST(Log, LinesOfManyThreadsStayWhole) {
  const auto path = fs::temp_directory_path() / ("redar-log-" + std::to_string(::getpid()));
  // O_APPEND puts each write at the current end of the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  constexpr int kThreads = 8, kLines = 400;
  {
    Sink sink(fd, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&sink, t] {
        for (int i = 0; i < kLines; ++i)
          sink.write(Level::Info, "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                      std::string(200 + (i % 50), static_cast<char>('a' + t)));
      });
    // All writers must finish before the sink goes out of scope and the descriptor is closed.
    for (auto& th : threads) th.join();
  }
  ::close(fd);
  std::ifstream in(path);
  std::set<std::string> seen;
  for (std::string line; std::getline(in, line);) {
    int t = -1, i = -1;
    // Both numbers must be read back, since the expected tail is computed from them.
    ASSERT_EQ(std::sscanf(line.c_str(), "redar-service: info: thread %d line %d ", &t, &i), 2) << line;
    const auto tail = line.substr(line.rfind(' ') + 1);
    EXPECT_EQ(tail, std::string(200 + (i % 50), static_cast<char>('a' + t))) << line;
    // No line may come twice. Together with the count of 3200 below, this shows that each line
    // arrived exactly once.
    EXPECT_TRUE(seen.insert(line).second) << line;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  fs::remove(path);
}

// A level that is off formats nothing: the parts that make text are never called.
TEST(Log, ALevelThatIsOffCostsNoFormatting) {
  // The threshold is shared by the whole process, so it is saved here and put back at the end for
  // the tests that follow.
  const auto saved = threshold.load();
  set_level(Level::Warn);
  EXPECT_TRUE(enabled(Level::Error));
  EXPECT_TRUE(enabled(Level::Warn));
  EXPECT_FALSE(enabled(Level::Info));
  EXPECT_FALSE(enabled(Level::Debug));
  int made = 0;
  // Passed as a callable, not as text, so the log can decide on the level before calling it; made
  // counts the calls.
  auto costly = [&made] {
    ++made;
    return std::string("costly");
  };
  info("not written: ", costly);
  debug("not written: ", costly, 42);
  EXPECT_EQ(made, 0);
  set_level(Level::Error);
  warn("not written either: ", costly);
  EXPECT_EQ(made, 0);
  threshold.store(saved);
}

// The standard error of the services started here goes to a file while this lives.
class StandardErrorToFile {
 public:
  // Descriptor 2 is replaced for the whole process. O_CLOEXEC holds only for fd: the duplicate
  // that dup2 makes does not carry it, so a started service inherits the file as its standard
  // error.
  explicit StandardErrorToFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << path;
    saved_ = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StandardErrorToFile() {
    ::dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  // A second descriptor for the original standard error, which the destructor puts back and
  // closes.
  int saved_ = -1;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The running service: an event of the start (files an earlier run left unfinished, swept away)
// at info, in the plain form, in the journal's, or not at all under --log-level warn.
TEST(Log, TheServiceLogsAtItsLevelInTheFormOfItsStandardError) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool journal;
    std::string expected;  // the whole of the standard error
  };
  // The count is 1 because each case leaves exactly one file in tmp.
  const std::string event = "removed 1 unfinished or orphaned content file(s)";
  // The whole output is compared, so one extra line fails a case; even at debug the start and stop
  // give this line alone.
  const std::vector<Case> cases = {
      {"by default", {}, false, "redar-service: info: " + event + "\n"},
      {"at debug", {"--log-level", "debug"}, false, "redar-service: info: " + event + "\n"},
      {"under the journal", {}, true, "<6>" + event + "\n"},
      {"at warn", {"--log-level", "warn"}, false, ""},
      {"at error, under the journal", {"--log-level", "error"}, true, ""},
  };
  for (const auto& c : cases) {
    // The name depends only on the process id, so the cases share one directory and each puts the
    // left-over file there anew.
    const auto dir = fs::temp_directory_path() / ("redar-log-service-" + std::to_string(::getpid()));
    fs::create_directories(dir / "tmp");
    std::ofstream(dir / "tmp" / "left-over") << "an upload cut short";
    const auto err = fs::temp_directory_path() / ("redar-log-stderr-" + std::to_string(::getpid()));
    {
      StandardErrorToFile to(err);
      if (c.journal) {
        struct stat st {};
        // The file must already exist here, as its device and inode go into JOURNAL_STREAM. The
        // service then finds its own standard error named there and takes a plain file for the
        // journal.
        ASSERT_EQ(::stat(err.c_str(), &st), 0);
        ::setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
      } else {
        ::unsetenv("JOURNAL_STREAM");
      }
      // The environment is set before the start because the service inherits it then; it is
      // cleared afterwards so that nothing carries over to the next case.
      testing::ServiceProcess service(c.args, dir);
      ::unsetenv("JOURNAL_STREAM");
      if (service.remote()) GTEST_SKIP() << "the sweep at start is the local disk's";
      // The service is stopped, and the standard error restored at the end of the block, before
      // the file is read.
      service.stop();
    }
    EXPECT_EQ(read_file(err), c.expected) << c.what;
    fs::remove(err);
  }
}

}  // namespace
}  // namespace redar::log
