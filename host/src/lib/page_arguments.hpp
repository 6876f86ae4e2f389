// The checks of what a page hands a host command: text arguments that go on to the desktop or to
// the service must be present, bounded and free of control characters (no NUL, no line breaks, no
// escape sequences a terminal or a header would act on).
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "redar/runtime/result.hpp"

namespace redar::host {

// The string member `name` of `payload`: refused when missing, not a string, empty, longer than
// `limit` bytes, or holding a C0 or C1 control character or DEL.
rt::Result<std::string> textArgument(const nlohmann::json& payload, const char* name, std::size_t limit);

}  // namespace redar::host
