/*
 * Builds the fixtures that the runtime tests share. Files are compressed into an asset table,
 * makeContext joins that table with grants and window settings, and buildApp turns the context
 * into an application on a recording backend. The standard asset table is created once and
 * contexts point to it, so tests must treat it as read-only.
 */
#include "test_support.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "generators.hpp"

namespace redar::rt::test {

TestAssets::TestAssets(std::vector<File> files) {
  for (auto& file : files) {
    std::vector<std::uint8_t> bytes;
    if (file.damaged) {
      bytes.assign(file.bytes.begin(), file.bytes.end());
    } else {
      // The buffer starts at the worst-case size. The size variable passes the capacity in and
      // brings the written length back, to which the buffer is then cut.
      bytes.resize(BrotliEncoderMaxCompressedSize(file.bytes.size()) + 16);
      std::size_t size = bytes.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, file.bytes.size(),
                            reinterpret_cast<const std::uint8_t*>(file.bytes.data()), &size, bytes.data());
      bytes.resize(size);
    }
    // The hash is taken from the uncompressed bytes, because a browser compares a hash source with
    // the script text it runs.
    if (file.key.ends_with(".js") && !file.damaged) hashText_.push_back(tools::sha256HashSource(file.bytes));
    keys_.push_back(file.key);
    compressed_.push_back(std::move(bytes));
  }
  // The entries and hash views are made after the loop above, once the vectors they refer to have
  // stopped growing. A view taken earlier could dangle after a reallocation.
  for (std::size_t i = 0; i < keys_.size(); ++i) entries_.push_back({keys_[i], compressed_[i]});
  for (const auto& hash : hashText_) hashes_.push_back(hash);
  table_ = AssetTable{entries_, hashes_, {}};
}

const TestAssets& standardAssets() {
  static const TestAssets assets({{"/index.html", kDocument}, {"/assets/index-CY6lyU7y.js", kModule}});
  return assets;
}

CommandGrant grantFor(const std::string& command, const std::string& window) {
  CommandGrant grant;
  grant.command = command;
  grant.windows = {GlobPattern::parse(window).value()};
  return grant;
}

AppContext makeContext(std::vector<CommandGrant> grants, std::vector<std::string> windows) {
  AppContext context;
  context.config.applicationName = "Test App";
  context.config.version = "1.0.0";
  context.config.identifier = "test.redar";
  for (const auto& label : windows) {
    WindowSettings settings;
    settings.label = label;
    settings.title = "Test";
    context.config.windows.push_back(settings);
  }
  context.config.statusItem = StatusItemSettings{};
  context.config.statusItem->iconAsTemplate = true;
  context.config.contentSecurityPolicy = kPolicy;
  context.package.name = "Test App";
  context.permissions = std::make_unique<PermissionTable>(std::move(grants));
  context.assets = &standardAssets().table();
  return context;
}

// The backend shares the harness's recording, so a test can read it beside the app. A failed build
// is reported with EXPECT, as ASSERT cannot be used in a function that returns a value, and app
// then stays null.
Harness buildApp(AppContext context, SetupHook hook) {
  Harness harness;
  AppBuilder builder;
  builder.service(makeUrlOpenerService());
  if (hook) builder.setup(std::move(hook));
  auto app = builder.build(std::move(context), std::make_unique<testing::RecordingBackend>(harness.recording));
  EXPECT_TRUE(app.ok()) << (app.ok() ? "" : app.error().message);
  if (app.ok()) harness.app = std::move(app).value();
  return harness;
}

}  // namespace redar::rt::test
