// The redar-sync executable as a user runs it: bad command lines refused with one line, `status`
// read from a folder's journal, what `run` refuses before a pass, and `login` against the
// real reference service (a right and a wrong password, an unreachable service).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "redar/sync/journal.hpp"
#include "redar/sync/state_dir.hpp"
#include "service_process.hpp"

namespace redar::sync {
namespace {

namespace fs = std::filesystem;

// What one run of the command left behind. The code stays -1 if the process did not exit by
// itself, for example when a signal killed it.
struct Ran {
  int code = -1;
  std::string out, err;
};

// Runs redar-sync with `input` on standard input and the environment changed by `env`
// (NAME=value sets, a bare NAME removes).
Ran run_sync(const std::vector<std::string>& args, const std::string& input, const std::vector<std::string>& env) {
  // One pipe for each standard stream; index 0 is the reading end and index 1 the writing end.
  int in[2], out[2], err[2];
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in[0], 0), ::dup2(out[1], 1), ::dup2(err[1], 2);
    // The child must drop its copy of in[1] as well: while any writing end is open, reading
    // standard input never reaches its end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    for (const auto& e : env) {
      // Splits at the first '=', so a value may contain further ones, as a bus address does.
      const auto eq = e.find('=');
      if (eq == std::string::npos)
        ::unsetenv(e.c_str());
      else
        ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    // The strings in full own the text that argv points into, so full must not change once argv is
    // being filled. execv needs the closing null pointer.
    std::vector<std::string> full{REDAR_SYNC_BINARY};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]), ::close(out[1]), ::close(err[1]);
  // Everything is written before any output is read, which suits the short password lines used
  // here. Closing the pipe afterwards gives the command its end of input, and with an empty input
  // that is all it sees.
  if (!input.empty() && ::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    throw std::runtime_error("write failed");
  ::close(in[1]);
  Ran ran;
  // Both outputs are read together, because a command blocked on a full error pipe would never
  // finish the output pipe that a one-by-one reader waits for.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&ran.out, &ran.err};
  int open_fds = 2;
  while (open_fds > 0) {
    ::poll(fds, 2, -1);
    for (int i = 0; i < 2; ++i) {
      // poll skips a negative descriptor and reports no events for it, so a stream that has ended
      // can stay in the array. Testing for any event, and not just POLLIN, also catches a hang-up
      // with no data left.
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[4096];
      const auto n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd), fds[i].fd = -1, --open_fds;
      }
    }
  }
  // Both streams have ended by now, so waiting cannot leave the command stuck on output that
  // nobody reads.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// Counts line ends, so a message without its closing newline counts as 0 and fails a check for one
// line.
std::size_t lines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Gives each test its own temporary folder, holding the state and runtime folders that the command
// is pointed at, and removes it afterwards. Tests therefore do not see each other's sessions or
// journals, nor those of the user running them.
class RedarSync : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and dir_ can be
    // taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "redar-sync-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "runtime", ec_);
    // This process reads the same state as the command it runs.
    ::setenv("XDG_STATE_HOME", state().c_str(), 1);
  }
  // The error code overload is used so that a failed clean-up does not throw out of the test.
  void TearDown() override { fs::remove_all(dir_, ec_); }

  // Only named here, not created: a test that needs something in it first makes the folders
  // itself.
  fs::path state() const { return dir_ / "state"; }
  // No session bus and a private state folder: sessions go to the file store under the test's folder.
  std::vector<std::string> env() const {
    // The bus address has no '=', so run_sync removes that variable from the command's
    // environment.
    return {"XDG_STATE_HOME=" + state().string(), "DBUS_SESSION_BUS_ADDRESS",
            "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string()};
  }
  Ran sync(const std::vector<std::string>& args, const std::string& input = "") { return run_sync(args, input, env()); }

  fs::path dir_;
  std::error_code ec_;
};

// These refusals come from parse, so no case needs a service, a session or a journal.
TEST_F(RedarSync, BadCommandLinesAreRefusedWithOneLine) {
  const std::string folder = (dir_).string();
  // Each case pairs the arguments with a part of the expected message. Some also fix which
  // complaint wins: a bare "login" names --service, since its row comes first, and "run --app
  // --once" gets the --app message. "--folder=" and "--folder" differ as well: the first has an
  // empty value, the second has none.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{}, "a command is needed"},
      {{"sync"}, "no command 'sync'"},
      {{"login"}, "login needs --service"},
      {{"login", "--service", "http://127.0.0.1:1"}, "login needs --email"},
      {{"login", "--email", "ada@example.org"}, "login needs --service"},
      {{"login", "--service"}, "--service needs ORIGIN"},
      {{"login", "--service", "ftp://host", "--email", "a@b"}, "--service needs an origin"},
      {{"login", "--service", "http://host/path", "--email", "a@b"}, "--service needs an origin"},
      {{"login", "--service", "http://host:99999", "--email", "a@b"}, "--service needs an origin"},
      {{"login", "--service", "http://user@host", "--email", "a@b"}, "--service needs an origin"},
      {{"login", "--service", "https://", "--email", "a@b"}, "--service needs an origin"},
      {{"login", "--service", "http://h:1", "--email", "nobody"}, "--email needs an e-mail address"},
      {{"login", "--service", "http://h:1", "--email", "a@b", "--email", "c@d"}, "--email is given twice"},
      {{"login", "--service", "http://h:1", "--email", "a@b", "--folder", folder}, "login does not take --folder"},
      {{"status"}, "status needs --folder"},
      {{"status", "--folder"}, "--folder needs DIR"},
      {{"status", "--folder="}, "--folder needs a folder"},
      {{"status", "--folder", folder, "--once"}, "status does not take --once"},
      {{"status", "--folder", folder, "extra"}, "status does not take 'extra'"},
      {{"run"}, "run needs --folder"},
      {{"run", "--folder", folder, "--once=yes"}, "--once takes no value"},
      {{"run", "--folder", folder, "--allow-mass-removal"}, "--allow-mass-removal goes with --once"},
      {{"run", "--folder", folder, "--service", "localhost:47800"}, "--service needs an origin"},
      {{"run", "--folder", folder, "--once", "--email", "nobody"}, "--email needs an e-mail address"},
      {{"run", "--app", "--folder", folder}, "--app takes no other flag"},
      {{"run", "--app", "--once"}, "--app takes no other flag"},
  };
  for (const auto& [args, message] : cases) {
    // Puts the command line into the failure output, so a failing case can be told from the others
    // in the loop.
    std::string shown;
    for (const auto& a : args) shown += " " + a;
    SCOPED_TRACE("redar-sync" + shown);
    const auto ran = sync(args);
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(lines(ran.err), 1u) << ran.err;
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(ran.err.rfind("redar-sync: ", 0), 0u) << ran.err;
    EXPECT_NE(ran.err.find(message), std::string::npos) << ran.err;
  }
}

// The expected strings fix the order of the rows and the brackets around optional flags, so adding
// or moving a row in a table means changing them too.
TEST_F(RedarSync, HelpNamesEveryCommand) {
  const auto ran = sync({"--help"});
  EXPECT_EQ(ran.code, 0);
  for (const char* word :
       {"redar-sync login --service ORIGIN --email E-MAIL", "redar-sync status --folder DIR",
        "redar-sync run [--folder DIR] [--service ORIGIN] [--once] [--allow-mass-removal] [--email E-MAIL] [--app]"})
    EXPECT_NE(ran.out.find(word), std::string::npos) << word;
}

// The answer goes to standard output even though the exit status is 1, because it is the state
// that was asked for and not a failed command.
TEST_F(RedarSync, StatusOfAFolderNeverSynced) {
  fs::create_directory(dir_ / "Sync");
  const auto ran = sync({"status", "--folder", (dir_ / "Sync").string()});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.out, "error: " + (dir_ / "Sync").string() + " has never been synced\n");
  EXPECT_EQ(ran.err, "");
  // Asking made no journal.
  EXPECT_FALSE(fs::exists(journal_file(dir_ / "Sync")));
}

TEST_F(RedarSync, StatusPrintsTheJournalsState) {
  fs::create_directory(dir_ / "Sync");
  // The test works out the journal's path with the same function as the library, which is why
  // SetUp also sets XDG_STATE_HOME in this process.
  const auto file = journal_file(dir_ / "Sync");
  make_private_dir(file.parent_path());
  // The printed line holds the state's name, followed by the text for an error; the number in the
  // status does not show up. Even the error state exits with 0 here, unlike a folder that was
  // never synced.
  const std::vector<std::pair<PassStatus, std::string>> cases{
      {{PassState::idle, "", 1767400000000}, "idle\n"},
      {{PassState::syncing, "", std::nullopt}, "syncing\n"},
      {{PassState::offline, "", 1767400000000}, "offline\n"},
      {{PassState::held, "", 1767400000000}, "held\n"},
      {{PassState::error, "the folder is no longer the one that was synced", 1767400000000},
       "error: the folder is no longer the one that was synced\n"},
  };
  for (const auto& [state, line] : cases) {
    SCOPED_TRACE(line);
    // Each round overwrites the status in the same journal file, so the cases also show that the
    // command reads the latest one.
    Journal::open(file, {"http://127.0.0.1:47800", "ada@example.org"}).set_status(state);
    // The same folder named through a symlink reads the same journal.
    fs::remove(dir_ / "link", ec_);
    fs::create_directory_symlink(dir_ / "Sync", dir_ / "link");
    for (const auto& named : {dir_ / "Sync", dir_ / "link"}) {
      const auto ran = sync({"status", "--folder", named.string()});
      EXPECT_EQ(ran.code, 0);
      EXPECT_EQ(ran.out, line);
      EXPECT_EQ(ran.err, "");
    }
  }
}

// What `run` refuses before any pass begins, each with one line and no journal state written: among
// them a folder that holds the sync's own state, or lies inside it (its session files, its journals).
TEST_F(RedarSync, RunRefusesWhatItCannotSyncWithOneLine) {
  fs::create_directories(dir_ / "Sync");
  // These folders must exist, or the case inside the state folder would stop at the "is not a
  // folder" check and never reach the one it is meant for.
  fs::create_directories(state() / "nuvora-redar" / "sync");
  const std::string folder = (dir_ / "Sync").string(), missing = (dir_ / "missing").string();
  const std::string origin = "http://127.0.0.1:47800";
  const std::string own_state = (state() / "nuvora-redar").string();
  const std::string inside_state = own_state + "/sync";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"run", "--folder", missing, "--once"}, missing + " is not a folder"},
      {{"run", "--folder", dir_.string(), "--once", "--service", origin, "--email", "ada@example.org"},
       dir_.string() + " holds the sync's own state (" + own_state + "); choose another folder"},
      {{"run", "--folder", inside_state, "--service", origin, "--email", "ada@example.org"},
       inside_state + " lies inside the sync's own state (" + own_state + "); choose another folder"},
      {{"run", "--folder", "/", "--once"}, "/: the whole file system cannot be synced"},
      {{"run", "--folder", folder}, "the first run of " + folder + " needs --service and --email"},
      {{"run", "--folder", folder, "--once"}, "the first run of " + folder + " needs --service and --email"},
      {{"run", "--folder", folder, "--once", "--service", origin},
       "the first run of " + folder + " needs --service and --email"},
      {{"run", "--folder", folder, "--once", "--service", origin, "--email", "Ada@Example.org"},
       "no session for ada@example.org at " + origin + ": run redar-sync login --service " + origin +
           " --email ada@example.org"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const auto ran = sync(args);
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "redar-sync: " + message + "\n");
    // Index 2 is the folder in all of these cases, as the arguments start with "run", "--folder".
    EXPECT_FALSE(Journal::read_status(journal_file(args.at(2))));
  }
}

// Goes from failure to success against one service, so that the file checks at the end also show
// that the failed attempts left nothing behind.
TEST_F(RedarSync, LoginKeepsTheSessionOfARightPassword) {
  testing::ServiceProcess svc;
  svc.add_user("ada@example.org");
  const auto session_file = state() / "nuvora-redar" / "sessions";

  // The service answers 401 here, which sign_in words as a wrong e-mail or password.
  const auto wrong = sync({"login", "--service", svc.origin(), "--email", "ada@example.org"}, "wrong password\n");
  EXPECT_EQ(wrong.code, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "redar-sync: wrong e-mail or password\n");
  EXPECT_FALSE(fs::exists(session_file));

  // Standard input ends at once, without even an empty line. Only the failure, the single line and
  // the absence of a session are fixed, not the wording.
  const auto empty = sync({"login", "--service", svc.origin(), "--email", "ada@example.org"}, "");
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(lines(empty.err), 1u);
  EXPECT_FALSE(fs::exists(session_file));

  // The e-mail as the user typed it; the service matches it without regard to case.
  const auto right =
      sync({"login", "--service", svc.origin() + "/", "--email", "Ada@Example.org"}, "correct horse battery\n");
  // The service was given with a trailing '/' and the e-mail with capitals; the session read back
  // below has neither.
  EXPECT_EQ(right.code, 0) << right.err;
  EXPECT_EQ(lines(right.out), 1u) << right.out;
  EXPECT_EQ(right.err, "");
  EXPECT_NE(right.out.find(session_file.string()), std::string::npos) << right.out;

  struct stat st {};
  ASSERT_EQ(::stat(session_file.c_str(), &st), 0);
  // The mask leaves out the file type bits. The file holds a token, so only its owner may read or
  // write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(session_file);
  const auto sessions = nlohmann::json::parse(in);
  // One entry: neither of the two failed sign-ins added any.
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["service"], svc.origin());
  EXPECT_EQ(sessions[0]["email"], "ada@example.org");
  const std::string token = sessions[0]["token"];
  // The kept token is a live session of the account, and was never printed.
  auto client = svc.client();
  const auto listing = testing::list(client, token);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->status, 200);
  // Standard error was already found empty, so checking standard output covers all that the
  // command printed.
  EXPECT_EQ(right.out.find(token), std::string::npos);
}

TEST_F(RedarSync, LoginToAServiceThatDoesNotAnswer) {
  // A port that was free a moment ago: nothing listens on it.
  int port = 0;
  {
    // The service lives only in this inner scope and is gone before the command runs; its port
    // number is kept.
    testing::ServiceProcess svc;
    port = svc.port();
  }
  const auto ran =
      sync({"login", "--service", "http://127.0.0.1:" + std::to_string(port), "--email", "a@b.org"}, "some password\n");
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(lines(ran.err), 1u);
  // Only the start of the message is compared, because the rest is curl's own wording of the
  // failure.
  EXPECT_EQ(ran.err.rfind("redar-sync: cannot reach http://127.0.0.1:" + std::to_string(port), 0), 0u) << ran.err;
}

}  // namespace
}  // namespace redar::sync
