// Shared fixtures for the runtime's unit tests: a small asset table and a minimal context.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "redar/runtime/app.hpp"
#include "redar/runtime/recording_backend.hpp"

namespace redar::rt::test {

// An asset table built at run time from (key, bytes) pairs; bytes are Brotli-compressed unless the
// entry is marked damaged, in which case they are stored as given.
class TestAssets {
 public:
  struct File {
    std::string key;
    std::string bytes;
    bool damaged = false;
  };
  explicit TestAssets(std::vector<File> files);
  const AssetTable& table() const { return table_; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::vector<std::uint8_t>> compressed_;
  std::vector<AssetEntry> entries_;
  std::vector<std::string> hashText_;
  std::vector<std::string_view> hashes_;
  AssetTable table_;
};

inline const std::string kDocument =
    "<!doctype html>\n<html lang=\"it\"><head><style nonce=\"__REDAR_STYLE_NONCE__\">body{margin:0}</style>"
    "<script type=\"module\" crossorigin src=\"/assets/index-CY6lyU7y.js\"></script></head>"
    "<body><div id=\"root\"></div></body></html>\n";
inline const std::string kModule = "console.log('module');\n";
inline const std::string kPolicy =
    "default-src 'self'; connect-src 'self' https://api.example.test https://*.storage.example.test; "
    "img-src 'self' https: data:; style-src 'self' 'unsafe-inline'";

const TestAssets& standardAssets();

// A context with the window "main" (and optionally more), a status item, the given grants.
AppContext makeContext(std::vector<CommandGrant> grants, std::vector<std::string> windows = {"main"});
CommandGrant grantFor(const std::string& command, const std::string& window = "main");

struct Harness {
  std::shared_ptr<testing::Recording> recording = std::make_shared<testing::Recording>();
  std::unique_ptr<App> app;
};

// Builds an application on the recording backend; fails the test when the build fails.
Harness buildApp(AppContext context, SetupHook hook = nullptr);

}  // namespace redar::rt::test
