#pragma once
// Runs the real redar-service executable for the HTTP tests: a fresh data directory, a free port on
// loopback (port 0, read back from the "listening on" line), accounts made with the real
// create-account command, and small helpers for the requests the client sends. With
// REDAR_SERVICE_BACKENDS set (service_backends.hpp), each service keeps its metadata in PostgreSQL
// and its content in S3 instead, with no data directory on its command line.
#include <sys/types.h>
#include "http_client.hpp"
#include "service_backends.hpp"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace redar::testing {

// Runs `redar-service <args>` with `input` on standard input; returns its exit status. `env` adds
// NAME=value entries to the environment (replacing the same name) and removes a bare NAME.
int run_command(const std::vector<std::string>& args, const std::string& input, std::string* out = nullptr,
                std::string* err = nullptr, const std::vector<std::string>& env = {});

class ServiceProcess {
 public:
  // Starts at once with a new temporary data directory (removed at the end), or in `dir` when given.
  explicit ServiceProcess(std::vector<std::string> extra_args = {}, std::filesystem::path dir = {});
  // Another instance on the same database and content as `other` (PostgreSQL and S3 only).
  ServiceProcess(const ServiceProcess& other, std::vector<std::string> extra_args);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  void start();
  // Changes to the service's environment from the next start() on (NAME=value, or NAME to remove).
  void set_environment(std::vector<std::string> changes) { environment_ = std::move(changes); }
  void kill_hard();  // SIGKILL, no clean-up of any kind
  void stop();       // SIGTERM and wait

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // http, or https when started with a certificate.
  std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& dir() const { return dir_; }
  // Whether the metadata and content are in PostgreSQL and S3 (else in the data directory).
  bool remote() const { return remote_ != nullptr; }
  RemoteStorage* remote_storage() const { return remote_.get(); }
  // Where the service keeps its data, as the commands take it: --data-dir DIR, or --database and
  // --content.
  std::vector<std::string> storage_args() const;
  // Runs `redar-service <word> <storage> <args>` on this service's data (what run_command returns).
  int command(const std::string& word, const std::vector<std::string>& args, const std::string& input = "",
              std::string* out = nullptr, std::string* err = nullptr) const;
  // Committed contents (files in content/, or objects under the prefix), and uploads begun but not
  // committed (files in tmp/, or multipart uploads in progress).
  std::size_t stored_objects() const;
  std::size_t unfinished_uploads() const;
  HttpClient client() const;

  // Makes an account with create-account and signs it in; returns the token.
  std::string add_user(const std::string& email, std::optional<std::int64_t> quota = std::nullopt,
                       const std::string& password = "correct horse battery");
  std::string sign_in(const std::string& email, const std::string& password = "correct horse battery");

 private:
  std::vector<std::string> extra_;
  std::filesystem::path dir_;
  std::shared_ptr<RemoteStorage> remote_;
  std::vector<std::string> environment_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string scheme_ = "http";
};

Headers bearer(const std::string& token);
nlohmann::json body_of(const HttpResult& r);

// The client's requests.
HttpResult list(HttpClient& c, const std::string& token, const std::string& query = "");
HttpResult create_folder(HttpClient& c, const std::string& token, const std::string& name,
                         const std::optional<std::string>& parent = std::nullopt);
HttpResult upload(HttpClient& c, const std::string& token, const std::string& name, const std::string& content,
                  const std::optional<std::string>& parent = std::nullopt,
                  const std::string& type = "application/octet-stream");
HttpResult put_json(HttpClient& c, const std::string& token, const std::string& uid, const nlohmann::json& body);

// Names of the items of a listing, in the order given.
std::vector<std::string> names_of(const nlohmann::json& listing);
// The uid of the listed item with this name; fails the test when absent.
std::string uid_of(const nlohmann::json& listing, const std::string& name);
// Random bytes of the given size (binary, with CR/LF and dashes to stress the multipart parser).
std::string random_bytes(std::size_t size, unsigned seed);
// Files under a directory (recursively), for checks that nothing was left behind.
std::size_t file_count(const std::filesystem::path& dir);

}  // namespace redar::testing
