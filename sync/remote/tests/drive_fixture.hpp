// A real service over loopback for the drive client's tests: one account signed in, a client for it,
// a scratch folder for the local files uploads read, and the checks the tests share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "redar/sync/remote/drive_client.hpp"
#include "service_process.hpp"

namespace redar::sync::remote::testing {

class DriveTest : public ::testing::Test {
 public:
  DriveTest();
  ~DriveTest() override;

  ClientOptions options() const;
  // The local file `name` in the scratch folder, written with `content`, as an upload reads it.
  UploadSource local_file(const std::string& name, const std::string& content);
  // The stamp the file at `path` has now.
  static LocalStamp stamp_of(const std::filesystem::path& path);

  // The account's live items, from the listings (every folder walked from the root).
  std::map<Uid, RemoteItem> listed_items();
  // The whole feed from no cursor, applied to a new tree; `cursor` gets the last cursor.
  RemoteTree read_feed(DriveClient& client, std::string* cursor = nullptr, int limit = 500);

  redar::testing::ServiceProcess service;
  std::string token;
  std::filesystem::path scratch;
  DriveClient client;
};

// Runs `action` and checks that it throws a DriveError of `failure`; returns the error.
DriveError expect_failure(Failure failure, const std::function<void()>& action);
std::string sha256_hex(const std::string& bytes);
std::string random_content(std::size_t size, unsigned seed);
// Compares two items field by field, for readable failures.
void expect_same_item(const RemoteItem& expected, const RemoteItem& actual);

}  // namespace redar::sync::remote::testing
