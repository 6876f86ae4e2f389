/*
 * Starts the service binary as a child process and talks to it through pipes, signals and HTTP. A
 * one-shot command collects its output and exit status, while the long-running server is ready
 * once its first output line has given the scheme and port. Both build argument and environment
 * arrays before fork, so the child only rewires descriptors and calls execve. Storage arguments
 * come from one place, so commands and server work on the same data. The request helpers at the
 * end need a running server and, apart from signing in, a token obtained from it.
 */
#include "service_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace redar::testing {

namespace fs = std::filesystem;

namespace {

// The pointers refer to the strings in `args`, so that vector must stay alive and unchanged until
// execve. The closing null pointer is what execve takes as the end of the list.
std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Reads until end of file or an error. A pipe reports end of file only after every write end is
// closed, so callers close their own copy first.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

fs::path temp_dir() {
  auto base = fs::temp_directory_path() / "redar-service-test-XXXXXX";
  std::string pattern = base.string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real directory name afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The process's environment with `changes` applied in order: NAME=value sets, a bare NAME removes.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  for (const auto& c : changes) {
    // Removing the old entry first keeps one entry per changed name, and lets a later change win:
    // "A=1" followed by "A" leaves no A at all.
    std::erase_if(out, [&](const std::string& entry) { return name_of(entry) == name_of(c); });
    if (c.find('=') != std::string::npos) out.push_back(c);
  }
  return out;
}

}  // namespace

// Returns 127 when execve fails, and -1 when the child did not exit normally, for example when a
// signal ended it.
int run_command(const std::vector<std::string>& args, const std::string& input, std::string* out, std::string* err,
                const std::vector<std::string>& env) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe(in_pipe) || ::pipe(out_pipe) || ::pipe(err_pipe)) throw std::runtime_error("pipe failed");
  std::vector<std::string> full{REDAR_SERVICE_BINARY};
  full.insert(full.end(), args.begin(), args.end());
  auto argv = argv_of(full);
  auto environment = environment_with(env);
  auto envp = argv_of(environment);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // The child must drop its copy of the input's write end too, or its standard input would never
    // reach end of file.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (!input.empty() && ::write(in_pipe[1], input.data(), input.size()) < 0) {}
  ::close(in_pipe[1]);
  auto o = read_all(out_pipe[0]);
  auto e = read_all(err_pipe[0]);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out) *out = o;
  if (err) *err = e;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ServiceProcess::ServiceProcess(std::vector<std::string> extra_args, std::filesystem::path dir)
    : extra_(std::move(extra_args)), dir_(dir.empty() ? temp_dir() : std::move(dir)) {
  // A null result selects the local data directory; start() and storage_args() both depend on this
  // choice, so it is made before starting.
  remote_ = RemoteStorage::from_environment();
  start();
}

// Shares the other instance's RemoteStorage through the shared pointer, but has its own directory,
// process and port.
ServiceProcess::ServiceProcess(const ServiceProcess& other, std::vector<std::string> extra_args)
    : extra_(std::move(extra_args)), dir_(temp_dir()), remote_(other.remote_) {
  if (!remote_) throw std::logic_error("two instances share only PostgreSQL and S3");
  start();
}

std::vector<std::string> ServiceProcess::storage_args() const {
  if (remote_) return remote_->storage_args();
  return {"--data-dir", dir_.string()};
}

// Puts the storage arguments between the word and the caller's arguments. Changes from
// set_environment() are not applied here, only those of the remote storage.
int ServiceProcess::command(const std::string& word, const std::vector<std::string>& args, const std::string& input,
                            std::string* out, std::string* err) const {
  std::vector<std::string> full{word};
  for (const auto& a : storage_args()) full.push_back(a);
  full.insert(full.end(), args.begin(), args.end());
  return run_command(full, input, out, err, remote_ ? remote_->environment() : std::vector<std::string>{});
}

std::size_t ServiceProcess::stored_objects() const {
  // The directory may not exist yet, and iterating over a missing one throws, so that case counts
  // as 0.
  if (!remote_) return fs::exists(dir_ / "content") ? file_count(dir_ / "content") : 0;
  std::size_t n = 0;
  remote_->content().list([&](const content::ObjectInfo&) { ++n; });
  return n;
}

std::size_t ServiceProcess::unfinished_uploads() const {
  if (!remote_) return fs::exists(dir_ / "tmp") ? file_count(dir_ / "tmp") : 0;
  return remote_->content().uploads_in_flight().size();
}

ServiceProcess::~ServiceProcess() {
  // The process has to be gone before its directory is removed, or it could still be writing
  // there. The error_code overload keeps a failed removal from throwing out of the destructor.
  stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// Can be called again after stop() or kill_hard(): it reuses the directory and arguments but reads
// a new port, so clients made earlier may point at the old one.
void ServiceProcess::start() {
  int out_pipe[2];
  if (::pipe(out_pipe)) throw std::runtime_error("pipe failed");
  std::vector<std::string> args{REDAR_SERVICE_BINARY, "serve"};
  for (const auto& a : storage_args()) args.push_back(a);
  if (remote_) args.insert(args.end(), {"--link-key", remote_->link_key().string()});
  args.insert(args.end(), {"--listen", "127.0.0.1:0", "--threads", "8"});
  args.insert(args.end(), extra_.begin(), extra_.end());
  auto argv = argv_of(args);
  auto changes = remote_ ? remote_->environment() : std::vector<std::string>{};
  // Added last, so the test's own changes win over the remote storage's for the same name.
  changes.insert(changes.end(), environment_.begin(), environment_.end());
  auto environment = environment_with(changes);
  auto envp = argv_of(environment);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out_pipe[1], 1);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  // Wait (at most 20 s) for "listening on http://127.0.0.1:PORT" (or https).
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls in steps of 200 ms so the deadline is checked even when nothing is printed. If the child
  // exits early, read returns 0 and the loop ends at once.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_pipe[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    if (::read(out_pipe[0], &c, 1) != 1) break;
    line += c;
  }
  ::close(out_pipe[0]);
  auto colon = line.rfind(':');
  // rfind with position 0 can match only at the start, making this a prefix test.
  const bool plain = line.rfind("listening on http://127.0.0.1:", 0) == 0;
  const bool secure = line.rfind("listening on https://127.0.0.1:", 0) == 0;
  if (!(plain || secure) || colon == std::string::npos)
    throw std::runtime_error("the service did not start; it printed: " + line);
  scheme_ = secure ? "https" : "http";
  port_ = std::stoi(line.substr(colon + 1));
}

void ServiceProcess::kill_hard() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // The child has been reaped, so its pid may be reused; -1 makes a later stop() or kill_hard() do
  // nothing.
  pid_ = -1;
}

// Waits without a time limit for the process to end.
void ServiceProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

HttpClient ServiceProcess::client() const {
  HttpClient c("127.0.0.1", port_);
  c.set_read_timeout(60);
  c.set_write_timeout(60);
  return c;
}

// The password goes through standard input, not the argument list. The server must be running,
// since signing in is an HTTP request.
std::string ServiceProcess::add_user(const std::string& email, std::optional<std::int64_t> quota,
                                     const std::string& password) {
  std::vector<std::string> args{"--email", email};
  if (quota) args.insert(args.end(), {"--quota", std::to_string(*quota)});
  std::string err;
  if (command("create-account", args, password + "\n", nullptr, &err) != 0)
    throw std::runtime_error("create-account: " + err);
  return sign_in(email, password);
}

std::string ServiceProcess::sign_in(const std::string& email, const std::string& password) {
  auto c = client();
  auto r =
      c.Post("/api/auth/login", nlohmann::json{{"email", email}, {"password", password}}.dump(), "application/json");
  if (!r || r->status != 200) throw std::runtime_error("sign-in failed for " + email);
  return nlohmann::json::parse(r->body).at("token").get<std::string>();
}

Headers bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

// Throws only when no answer came or the body isn't JSON; the status is left for the caller to
// check.
nlohmann::json body_of(const HttpResult& r) {
  if (!r) throw std::runtime_error("request failed: " + to_string(r.error()));
  return nlohmann::json::parse(r->body);
}

// `query` is appended as it stands, so it must bring its own "?".
HttpResult list(HttpClient& c, const std::string& token, const std::string& query) {
  return c.Get("/api/redar/files" + query, bearer(token));
}

// Without a parent, parentId is sent as an explicit JSON null.
HttpResult create_folder(HttpClient& c, const std::string& token, const std::string& name,
                         const std::optional<std::string>& parent) {
  nlohmann::json body{{"name", name}, {"parentId", parent ? nlohmann::json(*parent) : nlohmann::json(nullptr)}};
  return c.Post("/api/redar/files", bearer(token), body.dump(), "application/json");
}

// Posts to the same path as create_folder, but as form items, and leaves parentId out when there
// is no parent.
HttpResult upload(HttpClient& c, const std::string& token, const std::string& name, const std::string& content,
                  const std::optional<std::string>& parent, const std::string& type) {
  FormItems items{{"file", content, name, type}};
  if (parent) items.push_back({"parentId", *parent, "", ""});
  return c.Post("/api/redar/files", bearer(token), items);
}

HttpResult put_json(HttpClient& c, const std::string& token, const std::string& uid, const nlohmann::json& body) {
  return c.Put("/api/redar/files/" + uid, bearer(token), body.dump(), "application/json");
}

std::vector<std::string> names_of(const nlohmann::json& listing) {
  std::vector<std::string> out;
  for (const auto& f : listing.at("files")) out.push_back(f.at("name").get<std::string>());
  return out;
}

// ADD_FAILURE records the failure without ending the test, so a placeholder is returned. With
// duplicate names the first item wins.
std::string uid_of(const nlohmann::json& listing, const std::string& name) {
  for (const auto& f : listing.at("files"))
    if (f.at("name") == name) return f.at("uid").get<std::string>();
  ADD_FAILURE() << "no item named " << name << " in " << listing.dump();
  return "missing";
}

// The same seed and size give the same bytes. About one byte in 16 is drawn from the 7 characters
// of `tricky`; the modulus leaves out its terminating null.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  static constexpr char tricky[] = "\r\n--\r\n-";
  for (std::size_t i = 0; i < size; ++i)
    out[i] = (gen() % 16 == 0) ? tricky[gen() % 7] : static_cast<char>(gen() & 0xFF);
  return out;
}

// Throws when `dir` does not exist; directories themselves are not counted.
std::size_t file_count(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) ++n;
  return n;
}

}  // namespace redar::testing
