/*
 * Turns a page's message text into a checked BridgeCall and builds the JSON text of the reply.
 * App::bridgeMessage() parses first and later passes one of the call's two ids to bridgeReply(),
 * so the page can match the answer to its request.
 */
#include "redar/runtime/bridge.hpp"

namespace redar::rt {

Result<BridgeCall> parseBridgeCall(std::string_view message) {
  // With exceptions off, broken JSON gives a discarded value, which is not an object and so fails
  // the next test.
  const auto json = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return fail("host bridge message is not a JSON object");
  const auto field = [&](const char* name) -> const nlohmann::json* {
    const auto found = json.find(name);
    return found == json.end() ? nullptr : &*found;
  };
  const auto* command = field("command");
  const auto* callback = field("callback");
  const auto* error = field("error");
  const auto* key = field("key");
  if (command == nullptr || !command->is_string() || command->get_ref<const std::string&>().empty()) {
    return fail("host bridge message has no command name");
  }
  // Negative numbers and fractions fail here, as the ids are kept as std::uint64_t.
  if (callback == nullptr || !callback->is_number_unsigned() || error == nullptr || !error->is_number_unsigned()) {
    return fail("host bridge message has no callback identifiers");
  }
  if (key == nullptr || !key->is_string()) return fail("host bridge message has no key");

  BridgeCall call;
  call.command = command->get<std::string>();
  call.callback = callback->get<std::uint64_t>();
  call.error = error->get<std::uint64_t>();
  call.key = key->get<std::string>();
  if (const auto* payload = field("payload")) call.payload = *payload;
  return call;
}

// Id 5 with data true gives {"data":true,"id":5}.
std::string bridgeReply(std::uint64_t id, const nlohmann::json& data) {
  return nlohmann::json{{"id", id}, {"data", data}}.dump(-1, ' ', /*ensure_ascii=*/true);
}

}  // namespace redar::rt
