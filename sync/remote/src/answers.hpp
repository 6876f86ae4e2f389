// Reading the drive's answers: item records, and refusals turned into typed DriveErrors.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "connection_pool.hpp"
#include "redar/sync/remote/drive_error.hpp"

namespace redar::sync::remote {

// An item record of the drive's JSON; throws DriveError other when it is not one.
ItemRecord item_of(const nlohmann::json& json);
// The answer's body as a JSON object; throws DriveError other when it is not one.
nlohmann::json json_of(const HttpResponse& response, std::string_view what);
// The DriveError for a refusal (any answer the caller did not expect) of the request `what`.
DriveError refusal(const HttpResponse& response, std::string_view what);

}  // namespace redar::sync::remote
