#pragma once
// PostgreSQL + S3 for the service processes of the HTTP tests, when REDAR_SERVICE_BACKENDS names the
// env file that scripts/backends wrote: each RemoteStorage is a schema of its own in the database
// and a key prefix of its own in one bucket, shared by the instances started on it and cleared when
// the last of them is gone. The database password and the S3 keys reach the service only through
// its environment, never its command line.
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/content/s3.hpp"
#include "store/metadata/postgres/connection.hpp"

namespace redar::testing {

class RemoteStorage {
 public:
  // A fresh schema and prefix on the back ends of the env file's settings.
  explicit RemoteStorage(const std::map<std::string, std::string>& env);
  ~RemoteStorage();
  RemoteStorage(const RemoteStorage&) = delete;
  RemoteStorage& operator=(const RemoteStorage&) = delete;

  // A new one when REDAR_SERVICE_BACKENDS names an env file, else null (the service keeps all in its
  // data directory).
  static std::shared_ptr<RemoteStorage> from_environment();

  // --database URL --content s3://BUCKET/PREFIX.
  std::vector<std::string> storage_args() const;
  // The download-link key file that every instance on this storage signs with (made by the first).
  const std::filesystem::path& link_key() const { return link_key_; }
  // NAME=value entries for the service's environment: PGPASSWORD and AWS_*.
  const std::vector<std::string>& environment() const { return environment_; }

  // The store's own view of what the service wrote.
  const content::S3Store& content() const { return *content_; }
  pg::Connection& database() { return *admin_; }

 private:
  std::string schema_;
  std::string url_;  // without the password
  std::string content_location_;
  std::filesystem::path key_dir_;
  std::filesystem::path link_key_;
  std::vector<std::string> environment_;
  std::unique_ptr<pg::Connection> admin_;
  std::unique_ptr<content::S3Store> content_;
};

}  // namespace redar::testing
