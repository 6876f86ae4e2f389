/*
 * Reads a shell-style env file into a map: lines without '=' are skipped, and a name that occurs
 * twice keeps its last value.
 */
#include "backends_env.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace redar::test {

std::optional<std::map<std::string, std::string>> backends_env(const char* variable) {
  const char* path = std::getenv(variable);
  if (!path || !std::filesystem::exists(path)) return std::nullopt;
  std::ifstream in(path);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("export ", 0) == 0) line.erase(0, 7);
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto value = line.substr(eq + 1);
    // Strips one pair of matching quotes: 'a' becomes a, while a lone quote stays. Escapes inside
    // are not interpreted.
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    values[line.substr(0, eq)] = value;
  }
  return values;
}

}  // namespace redar::test
