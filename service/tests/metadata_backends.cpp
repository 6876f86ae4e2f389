#include "metadata_backends.hpp"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "store/metadata/postgres/connection.hpp"
#include "store/metadata/postgres/postgres_store.hpp"
#include "store/metadata/sqlite/sqlite_store.hpp"

namespace redar::testing {

namespace {

namespace fs = std::filesystem;

class SqliteBackend final : public MetadataBackend {
 public:
  // The random suffix keeps tests that run at once out of each other's database. The directory has
  // to exist first, because SQLite creates a missing file but not a missing directory.
  SqliteBackend() : dir_(fs::temp_directory_path() / ("redar-store-" + random_uid())) { fs::create_directories(dir_); }
  ~SqliteBackend() override { fs::remove_all(dir_); }

  std::unique_ptr<MetadataStore> open(std::size_t connections) override {
    return std::make_unique<SqliteMetadataStore>(path(), connections);
  }
  std::int64_t summed_size(std::int64_t owner) override {
    // A connection of its own for each call, so the sum comes from what is committed to the file
    // and not through the store.
    db::Connection raw(path());
    // SUM over no rows is NULL; COALESCE turns it into 0 for an owner without items.
    auto s = raw.prepare("SELECT COALESCE(SUM(size), 0) FROM items WHERE owner_id = ?");
    s.bind(1, owner);
    s.step();
    return s.int64(0);
  }
  std::vector<std::string> scanned_search(std::int64_t owner, const std::string& folded) override {
    db::Connection raw(path());
    // instr() takes the text literally, so % and _ need no escaping as they would with LIKE.
    // Ending the order with id gives items of equal name a fixed place.
    auto s = raw.prepare(
        "SELECT name FROM items WHERE owner_id = ? AND trash_root IS NULL AND instr(name_folded, ?) > 0 "
        "ORDER BY is_folder DESC, name_folded, name, id");
    s.bind(1, owner).bind(2, folded);
    std::vector<std::string> out;
    while (s.step()) out.push_back(s.text(0));
    return out;
  }

 private:
  std::string path() const { return (dir_ / "redar.db").string(); }
  fs::path dir_;
};

// A schema of its own (named from random letters and digits only) first on the search path of the
// store's connections; pg_trgm stays in public, shared by all tests.
class PostgresBackend final : public MetadataBackend {
 public:
  explicit PostgresBackend(const std::string& url) : admin_(url, "REDAR_DATABASE_URL") {
    std::string uid = random_uid();
    schema_ = "t_";
    // Lower-case letters and digits mean the same quoted or unquoted, so the name can be pasted
    // into SQL and into the URL: "aB-9" gives t_ab9.
    for (char ch : uid)
      if (std::isalnum(static_cast<unsigned char>(ch))) schema_ += static_cast<char>(std::tolower(ch));
    try {
      admin_.exec("CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA public");
    } catch (const db::Error&) {
      // Another test process created it at the same moment; it is there now.
      admin_.exec("CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA public");
    }
    admin_.exec(("CREATE SCHEMA " + schema_).c_str());
    // The scans below name items without a schema, so this session needs the same search path as
    // the stores.
    admin_.exec(("SET search_path = " + schema_ + ", public").c_str());
    // The schema's name also tells its stores' connections apart (application_name).
    url_ = url + (url.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema_ +
           "%2Cpublic&application_name=" + schema_;
  }
  ~PostgresBackend() override {
    try {
      // CASCADE is needed because PostgreSQL refuses to drop a schema that still holds tables.
      admin_.exec(("DROP SCHEMA " + schema_ + " CASCADE").c_str());
    } catch (const db::Error&) {
      // Left for the cluster's removal by the backends fixture.
    }
  }

  std::unique_ptr<MetadataStore> open(std::size_t connections) override {
    return std::make_unique<PostgresMetadataStore>(url_, connections);
  }
  std::int64_t summed_size(std::int64_t owner) override {
    return admin_.query("SELECT COALESCE(SUM(size), 0) FROM items WHERE owner_id = $1", pg::Params().add(owner))
        .int64(0, 0);
  }
  std::vector<std::string> scanned_search(std::int64_t owner, const std::string& folded) override {
    // The database only lists and sorts. Matching is left to contains_at_character, so the
    // expected answer rests on neither pg_trgm nor a LIKE pattern.
    auto r = admin_.query(
        "SELECT name, name_folded FROM items WHERE owner_id = $1 AND trash_root IS NULL "
        "ORDER BY is_folder DESC, name_folded, name, id",
        pg::Params().add(owner));
    std::vector<std::string> out;
    for (int row = 0; row < r.rows(); ++row)
      if (contains_at_character(r.text(row, 1), folded)) out.push_back(r.text(row, 0));
    return out;
  }

  const std::string& url() const { return url_; }

  int close_connections() {
    // One row comes back for each connection told to end, which is the count returned. admin_ does
    // not carry the schema's name as its application_name, so it survives.
    auto r = admin_.query(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = $1 AND usename = "
        "current_user",
        pg::Params().add(schema_));
    // pg_terminate_backend only sends a signal, so the sessions may still be listed for a while.
    // The wait is at most 100 rounds of 50 ms, about 5 s.
    for (int wait = 0; wait < 100; ++wait) {
      if (admin_.query("SELECT 1 FROM pg_stat_activity WHERE application_name = $1", pg::Params().add(schema_))
              .rows() == 0)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return r.rows();
  }

 private:
  pg::Connection admin_;
  std::string schema_;
  // The given URL with the schema added, percent-encoded: %3D and %2C arrive as "=" and ",", as in
  // -csearch_path=t_ab9,public.
  std::string url_;
};

}  // namespace

bool contains_at_character(const std::string& folded_name, const std::string& text) {
  // Written as a sum because the sizes are unsigned: subtracting a longer text from a short name
  // would wrap round to a huge bound.
  for (std::size_t at = 0; at + text.size() <= folded_name.size(); ++at) {
    // UTF-8 continuation bytes look like 10xxxxxx and cannot begin a character. In "é" (C3 A9)
    // only C3 is tried as a start.
    if ((static_cast<unsigned char>(folded_name[at]) & 0xC0) == 0x80) continue;
    if (folded_name.compare(at, text.size(), text) == 0) return true;
  }
  return false;
}

int close_store_connections(MetadataBackend& backend) {
  // The cast gives null for any other backend, which then counts as having had no connections.
  auto* postgres = dynamic_cast<PostgresBackend*>(&backend);
  return postgres ? postgres->close_connections() : 0;
}

std::string database_url_of(MetadataBackend& backend) {
  auto* postgres = dynamic_cast<PostgresBackend*>(&backend);
  return postgres ? postgres->url() : std::string();
}

// An unset variable or a file that cannot be opened gives an empty URL and a reason; a file that
// opens but lacks the line throws.
std::string backends_database_url(std::string& why_not) {
  const char* env_path = std::getenv("REDAR_BACKENDS_ENV");
  if (!env_path || !*env_path) {
    why_not = "REDAR_BACKENDS_ENV is not set (run through ctest, whose backends fixture starts PostgreSQL)";
    return {};
  }
  std::ifstream in(env_path);
  if (!in) {
    why_not = std::string("no ") + env_path + ": the backends fixture did not run";
    return {};
  }
  const std::string key = "export REDAR_DATABASE_URL=";
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return line.substr(key.size());
  throw std::runtime_error(std::string(env_path) + " names no REDAR_DATABASE_URL");
}

std::unique_ptr<MetadataBackend> make_backend(const std::string& kind, std::string& why_not) {
  // Any other kind is taken as PostgreSQL.
  if (kind == "sqlite") return std::make_unique<SqliteBackend>();
  auto url = backends_database_url(why_not);
  if (url.empty()) return nullptr;
  return std::make_unique<PostgresBackend>(url);
}

}  // namespace redar::testing
