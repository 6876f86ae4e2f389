// Whatever a page posts to the host, parsing answers a call or an error, never a crash; a call's
// reply is JSON that carries the callback id and the payload back unchanged.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "redar/runtime/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const auto call = redar::rt::parseBridgeCall(message);
  if (!call) return 0;
  if (call->command.empty()) std::abort();
  const std::string reply = redar::rt::bridgeReply(call->callback, call->payload);
  const auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || parsed.at("id") != call->callback || parsed.at("data") != call->payload) {
    std::fprintf(stderr, "reply does not round-trip: %s\n", reply.c_str());
    std::abort();
  }
  return 0;
}
