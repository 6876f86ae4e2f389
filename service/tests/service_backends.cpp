#include "service_backends.hpp"

#include "backends_env.hpp"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "store/metadata/metadata.hpp"

namespace redar::testing {

namespace {

// One bucket for every test process; each RemoteStorage keeps to its own prefix in it.
constexpr const char* kBucket = "redar-service-tests";

std::string setting(const std::map<std::string, std::string>& env, const std::string& name) {
  auto it = env.find(name);
  if (it == env.end() || it->second.empty()) throw std::runtime_error("the backends env file names no " + name);
  return it->second;
}

}  // namespace

std::shared_ptr<RemoteStorage> RemoteStorage::from_environment() {
  const char* path = std::getenv("REDAR_SERVICE_BACKENDS");
  if (!path || !*path) return nullptr;
  auto env = test::backends_env("REDAR_SERVICE_BACKENDS");
  if (!env)
    throw std::runtime_error(std::string("REDAR_SERVICE_BACKENDS: no ") + path + " (the backends fixture did not run)");
  return std::make_shared<RemoteStorage>(*env);
}

RemoteStorage::RemoteStorage(const std::map<std::string, std::string>& env) {
  // postgresql://USER:PASSWORD@HOST:PORT/DB: the service gets the URL without the password and the
  // password in PGPASSWORD.
  const auto with_password = setting(env, "REDAR_DATABASE_URL");
  const auto scheme_end = with_password.find("://");
  const auto at = with_password.find('@');
  const auto colon = with_password.find(':', scheme_end + 3);
  if (scheme_end == std::string::npos || at == std::string::npos || colon == std::string::npos || colon > at)
    throw std::runtime_error("REDAR_DATABASE_URL is not postgresql://USER:PASSWORD@HOST:PORT/DB");
  const auto password = with_password.substr(colon + 1, at - colon - 1);
  url_ = with_password.substr(0, colon) + with_password.substr(at);

  schema_ = "svc_";
  for (char ch : random_uid())
    if (std::isalnum(static_cast<unsigned char>(ch))) schema_ += static_cast<char>(std::tolower(ch));
  admin_ = std::make_unique<pg::Connection>(with_password, "REDAR_DATABASE_URL");
  try {
    admin_->exec("CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA public");
  } catch (const db::Error&) {
    // Another test process created it at the same moment; it is there now.
    admin_->exec("CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA public");
  }
  admin_->exec(("CREATE SCHEMA " + schema_).c_str());
  admin_->exec(("SET search_path = " + schema_ + ", public").c_str());
  url_ += (url_.find('?') == std::string::npos ? "?" : "&") + std::string("options=-csearch_path%3D") + schema_ +
          "%2Cpublic";

  content::S3Settings s3{setting(env, "AWS_ENDPOINT_URL"), setting(env, "AWS_ACCESS_KEY_ID"),
                         setting(env, "AWS_SECRET_ACCESS_KEY"), setting(env, "AWS_REGION")};
  content_location_ = std::string("s3://") + kBucket + "/" + schema_ + "/";
  content_ = std::make_unique<content::S3Store>(s3, content::parse_s3_location(content_location_));
  key_dir_ = std::filesystem::temp_directory_path() / ("redar-link-key-" + schema_);
  std::filesystem::create_directories(key_dir_);
  link_key_ = key_dir_ / "link.key";
  environment_ = {"PGPASSWORD=" + password, "AWS_ENDPOINT_URL=" + s3.endpoint, "AWS_ACCESS_KEY_ID=" + s3.access_key_id,
                  "AWS_SECRET_ACCESS_KEY=" + s3.secret_access_key, "AWS_REGION=" + s3.region};
}

RemoteStorage::~RemoteStorage() {
  std::error_code ignored;
  std::filesystem::remove_all(key_dir_, ignored);
  // The objects go now (the gateway keeps them in memory); the schema with all its rows too.
  try {
    std::vector<std::string> ids;
    content_->list([&](const content::ObjectInfo& o) { ids.push_back(o.id); });
    for (const auto& id : ids) content_->remove(id);
    for (const auto& upload : content_->uploads_in_flight()) content_->abort_upload(upload);
  } catch (const std::exception&) {
    // Left for the removal of the whole store by the backends fixture.
  }
  try {
    admin_->exec(("DROP SCHEMA " + schema_ + " CASCADE").c_str());
  } catch (const db::Error&) {
    // Likewise.
  }
}

std::vector<std::string> RemoteStorage::storage_args() const {
  return {"--database", url_, "--content", content_location_};
}

}  // namespace redar::testing
