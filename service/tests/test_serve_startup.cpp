// `serve` with a setting that does not work: it stops before listening, with exit status 1 and one
// line that names the setting and holds no secret. The unreachable cases need no back end (nothing
// listens on port 1 of loopback); the wrong password, database, key and bucket run on the back ends
// that REDAR_SERVICE_BACKENDS names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backends_env.hpp"
#include "service_process.hpp"

namespace redar::testing {
namespace {

namespace fs = std::filesystem;

struct StartCase {
  const char* what;
  std::vector<std::string> args;          // after serve --listen 127.0.0.1:0
  std::vector<std::string> env;           // changes to the environment (NAME=value, or NAME to remove)
  std::string names;                      // what the one line must name
  std::vector<std::string> secrets = {};  // what it must never show
};

// Runs each case and checks the one-line refusal.
void expect_refused(const std::vector<StartCase>& cases) {
  for (const auto& c : cases) {
    // A remote-only instance names its link key file; none of these gets far enough to make it.
    const auto key = fs::temp_directory_path() / ("redar-startup-" + std::to_string(::getpid()) + ".key");
    std::vector<std::string> args{"serve", "--listen", "127.0.0.1:0", "--threads", "2", "--link-key", key.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string out, err;
    EXPECT_EQ(run_command(args, "", &out, &err, c.env), 1) << c.what << ": " << err;
    EXPECT_EQ(out.find("listening"), std::string::npos) << c.what << ": " << out;
    ASSERT_FALSE(err.empty()) << c.what;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << c.what << ": not one line: " << err;
    EXPECT_EQ(err.rfind("redar-service: ", 0), 0u) << c.what << ": " << err;
    EXPECT_NE(err.find(c.names), std::string::npos) << c.what << ": " << err;
    for (const auto& secret : c.secrets) EXPECT_EQ(err.find(secret), std::string::npos) << c.what << ": " << err;
    EXPECT_FALSE(fs::exists(key)) << c.what;
  }
}

class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("redar-startup-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

// Endpoint and keys that name nothing real: only the setting under test matters.
const std::vector<std::string> kNowhereS3 = {"AWS_ENDPOINT_URL=http://127.0.0.1:1", "AWS_ACCESS_KEY_ID=test-id",
                                             "AWS_SECRET_ACCESS_KEY=test-secret-key", "AWS_REGION=us-east-1"};

std::vector<std::string> with(std::vector<std::string> env, const std::vector<std::string>& more) {
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

TEST(ServeStartup, UnreachableOrMissingSettingsStopItWithOneLine) {
  TempDir dir;
  expect_refused({
      {"no database server",
       {"--database", "postgresql://redar@127.0.0.1:1/redar", "--content", "s3://redar-x"},
       with(kNowhereS3, {"PGPASSWORD=pg-secret-word"}),
       "--database",
       {"pg-secret-word"}},
      {"no S3 endpoint",
       {"--data-dir", dir.str(), "--content", "s3://redar-x"},
       kNowhereS3,
       "--content",
       {"test-secret-key"}},
      {"no S3 key id",
       {"--data-dir", dir.str(), "--content", "s3://redar-x"},
       with(kNowhereS3, {"AWS_ACCESS_KEY_ID"}),
       "AWS_ACCESS_KEY_ID"},
      {"no S3 endpoint setting",
       {"--data-dir", dir.str(), "--content", "s3://redar-x"},
       with(kNowhereS3, {"AWS_ENDPOINT_URL"}),
       "AWS_ENDPOINT_URL"},
      {"a data directory that is a file", {"--data-dir", "/proc/self/status"}, {}, "/proc/self/status"},
  });
}

TEST(ServeStartupOnBackends, WrongSettingsStopItWithOneLine) {
  auto env = test::backends_env("REDAR_SERVICE_BACKENDS");
  if (!env) GTEST_SKIP() << "REDAR_SERVICE_BACKENDS names no env file (the backends fixture did not run)";
  // The service's own settings, each case then spoils one.
  RemoteStorage remote(*env);
  auto args = remote.storage_args();  // --database URL --content s3://BUCKET/PREFIX
  const auto url = args[1];
  const auto good_env = remote.environment();
  auto s3_env = [&](const std::string& name, const std::string& value) {
    auto out = good_env;
    for (auto& e : out)
      if (e.rfind(name + "=", 0) == 0) e = name + "=" + value;
    return out;
  };
  const std::string other_db = url.substr(0, url.rfind('/')) + "/no_such_db";
  expect_refused({
      {"wrong database password", args, s3_env("PGPASSWORD", "wrong-pg-word"), "--database", {"wrong-pg-word"}},
      {"no such database", {"--database", other_db, "--content", args[3]}, good_env, "--database"},
      {"wrong S3 secret key",
       args,
       s3_env("AWS_SECRET_ACCESS_KEY", "wrong-s3-secret"),
       "--content",
       {"wrong-s3-secret"}},
      {"a bucket that cannot be made",
       {"--database", url, "--content", "s3://192.168.5.4"},
       good_env,
       "--content s3://192.168.5.4"},
  });
}

}  // namespace
}  // namespace redar::testing
