// The session store: the private file (its mode whatever the umask, its entries per service and
// e-mail), the Secret Service probe on a private session bus, and the Secret Service store itself
// where gnome-keyring is installed.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "redar/sync/session_store.hpp"

namespace redar::sync {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "redar-session-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(SessionKey, TheEmailAsTheServiceMatchesIt) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"ada@example.org", "ada@example.org"},
      {"  Ada@Example.ORG\t", "ada@example.org"},
      {"\n", ""},
  };
  for (const auto& [given, kept] : cases) EXPECT_EQ(SessionKey::of("http://h:1", given).email, kept) << given;
}

TEST(FileSessionStore, KeepsTokensPerServiceAndEmailInAPrivateFile) {
  TempDir dir;
  ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
  const auto file = default_session_file();
  EXPECT_EQ(file, dir.path() / "state" / "nuvora-redar" / "sessions");

  const auto old_mask = ::umask(0);  // the file's mode must not depend on the caller's umask
  const auto store = file_session_store(file);
  const auto ada = SessionKey::of("http://127.0.0.1:47800", "ada@example.org");
  const auto ada_elsewhere = SessionKey::of("https://drive.example.org", "ada@example.org");
  const auto bob = SessionKey::of("http://127.0.0.1:47800", "bob@example.org");
  EXPECT_EQ(store->load(ada), std::nullopt);
  store->save(ada, "token-a");
  store->save(ada_elsewhere, "token-e");
  store->save(bob, "token-b");
  store->save(ada, "token-a2");  // a new sign-in replaces the old session
  ::umask(old_mask);

  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file.parent_path().parent_path()), 0700u);
  // Read again from the file by a new store.
  const auto again = file_session_store(file);
  EXPECT_EQ(again->load(ada), "token-a2");
  EXPECT_EQ(again->load(ada_elsewhere), "token-e");
  EXPECT_EQ(again->load(bob), "token-b");
  EXPECT_EQ(again->load(SessionKey::of("http://127.0.0.1:47800", "carol@example.org")), std::nullopt);
  // A sign-out forgets one session and keeps the others; forgetting one not kept changes nothing.
  again->forget(ada);
  again->forget(SessionKey::of("http://127.0.0.1:47800", "carol@example.org"));
  const auto after = file_session_store(file);
  EXPECT_EQ(after->load(ada), std::nullopt);
  EXPECT_EQ(after->load(ada_elsewhere), "token-e");
  EXPECT_EQ(after->load(bob), "token-b");
  EXPECT_EQ(mode_of(file), 0600u);
  // Nothing but the file itself is left in its folder.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(file.parent_path())) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{file});
}

TEST(FileSessionStore, AFileThatIsNotOursIsAnError) {
  TempDir dir;
  const auto file = dir.path() / "sessions";
  std::ofstream(file) << "{\"not\": \"a list\"}";
  const auto store = file_session_store(file);
  EXPECT_THROW(store->load(SessionKey::of("http://h:1", "a@b")), std::runtime_error);
  EXPECT_THROW(store->save(SessionKey::of("http://h:1", "a@b"), "t"), std::runtime_error);
}

// A session bus of the test's own, from a configuration that names no activatable services, so that
// only what the test starts on it answers.
class PrivateBus {
 public:
  explicit PrivateBus(const fs::path& dir) {
    const auto config = dir / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << dir.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    const std::string command =
        "dbus-daemon --config-file=" + config.string() + " --fork --print-address=1 --print-pid=1";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) throw std::runtime_error("cannot start dbus-daemon");
    char line[1024];
    if (std::fgets(line, sizeof line, out)) address_ = line;
    if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    ::pclose(out);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    if (address_.empty() || pid_ <= 0) throw std::runtime_error("dbus-daemon did not start");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

TEST(SecretServiceProbe, AnswersOnlyWhereTheNameIsThere) {
  TempDir dir;
  // No bus at all: neither an address nor a runtime directory's socket.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  EXPECT_FALSE(secret_service_answers());
  EXPECT_EQ(secret_session_store(), nullptr);

  PrivateBus bus(dir.path());
  EXPECT_FALSE(secret_service_answers());
  EXPECT_EQ(secret_session_store(), nullptr);
  // Without a Secret Service the sessions go to the file.
  ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
  EXPECT_EQ(open_session_store()->where(), default_session_file().string());

  // Once a peer owns the name, the probe sees it.
  GError* error = nullptr;
  GDBusConnection* owner = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(owner, nullptr) << (error ? error->message : "");
  GVariant* reply = g_dbus_connection_call_sync(
      owner, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(reply, nullptr) << (error ? error->message : "");
  g_variant_unref(reply);
  EXPECT_TRUE(secret_service_answers());
  g_dbus_connection_close_sync(owner, nullptr, nullptr);
  g_object_unref(owner);
}

// The Secret Service store against gnome-keyring on a private bus, with a keyring of its own.
TEST(SecretSessionStore, KeepsTokensInGnomeKeyring) {
#ifndef REDAR_SYNC_WITH_LIBSECRET
  GTEST_SKIP() << "built without libsecret (libsecret-1-dev): the Secret Service store is not part of this build";
#else
  if (std::system("command -v gnome-keyring-daemon >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "gnome-keyring-daemon is not installed: no Secret Service to test against";
  TempDir dir;
  PrivateBus bus(dir.path());
  ::setenv("HOME", dir.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
  // --unlock reads the new login keyring's password from standard input.
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  const pid_t keyring = ::fork();
  ASSERT_GE(keyring, 0);
  if (keyring == 0) {
    ::dup2(input[0], 0);
    ::close(input[0]), ::close(input[1]);
    ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  const std::string password = "keyring-password";
  ASSERT_EQ(::write(input[1], password.data(), password.size()), static_cast<ssize_t>(password.size()));
  ::close(input[1]);
  struct Stop {
    pid_t pid;
    ~Stop() { ::kill(pid, SIGTERM), ::waitpid(pid, nullptr, 0); }
  } stop{keyring};
  for (int i = 0; i < 100 && !secret_service_answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto store = secret_session_store();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->where(), "the Secret Service");
  const auto ada = SessionKey::of("http://127.0.0.1:47800", "ada@example.org");
  const auto bob = SessionKey::of("http://127.0.0.1:47800", "bob@example.org");
  store->save(ada, "token-a");
  store->save(bob, "token-b");
  store->save(ada, "token-a2");
  EXPECT_EQ(secret_session_store()->load(ada), "token-a2");
  EXPECT_EQ(secret_session_store()->load(bob), "token-b");
  EXPECT_EQ(secret_session_store()->load(SessionKey::of("https://other", "ada@example.org")), std::nullopt);
  store->forget(ada);
  EXPECT_EQ(secret_session_store()->load(ada), std::nullopt);
  EXPECT_EQ(secret_session_store()->load(bob), "token-b");
  // Nothing was written to the file store.
  EXPECT_FALSE(fs::exists(default_session_file()));
#endif
}

}  // namespace
}  // namespace redar::sync
