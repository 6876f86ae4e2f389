// The host bridge protocol: what a page sends through the page-to-host channel, and what it gets back.
//
// Request (JSON object):  {"command": "area:name", "callback": <id>, "error": <id>,
//                          "payload": <any JSON, optional>, "key": "<per-process key>"}
// Reply   (JSON object):  {"id": <callback or error id>, "data": <result value or error text>}
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "redar/runtime/result.hpp"

namespace redar::rt {

inline constexpr std::string_view kBridgeChannel = "redar";
inline constexpr std::string_view kBridgeKeyPlaceholder = "__REDAR_BRIDGE_KEY__";

struct BridgeCall {
  std::string command;
  std::uint64_t callback = 0;
  std::uint64_t error = 0;
  nlohmann::json payload;  // null when absent
  std::string key;
};

Result<BridgeCall> parseBridgeCall(std::string_view message);

// The answer handed back to the page: resolve the callback or call the error callback.
std::string bridgeReply(std::uint64_t id, const nlohmann::json& data);

// How a backend hands a reply back: the JSON text of the reply object, or a transport error text
// when the message could not be read at all (no callbacks to address).
struct BridgeResponder {
  std::function<void(std::string replyJson)> reply;
  std::function<void(std::string errorText)> transportError;
};

}  // namespace redar::rt
