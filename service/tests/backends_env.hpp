#pragma once
// The settings of the back ends the `backends` CTest fixture started: REDAR_BACKENDS_ENV names the
// env file that scripts/backends wrote (export NAME='value' lines).
#include <map>
#include <optional>
#include <string>

namespace redar::test {

// The variables of the env file that `variable` names; nothing when it is unset or the file is absent
// (the fixture did not run). Throws when the file exists but cannot be read.
std::optional<std::map<std::string, std::string>> backends_env(const char* variable = "REDAR_BACKENDS_ENV");

}  // namespace redar::test
