// Commands from pages (the host bridge) and host events.
#include <algorithm>

#include "redar/runtime/app.hpp"
#include "redar/runtime/web_address.hpp"

namespace redar::rt {

// The sender is the window's committed document. Until a document has committed there is none, and
// nothing is allowed.
void App::bridgeMessage(WindowId window, std::string message, BridgeResponder responder) {
  // Without a parsed message there is no callback id to answer to, so the failure goes to the
  // transport itself. Later outcomes are replies to one of the two ids in the call.
  auto call = parseBridgeCall(message);
  if (!call) {
    responder.transportError(call.error().message);
    return;
  }
  const auto refuse = [&](const std::string& text) { responder.reply(bridgeReply(call->error, text)); };
  // The message must repeat the key that pageScripts() wrote into the bridge script. A mismatch
  // ends the call before the permission table is asked.
  if (call->key != bridgeKey_) {
    refuse("command " + call->command + " refused: the host bridge key does not match");
    return;
  }
  const std::string* label = labelOf(window);
  if (label == nullptr) {
    refuse("command " + call->command + " refused: the calling window is gone");
    return;
  }
  const auto committed = committedPages_.find(window);
  // Without a committed document the page is an empty text, which is not an internal address, so
  // the origin becomes Remote with an empty URL.
  const std::string page = committed == committedPages_.end() ? std::string() : committed->second;
  const PageOrigin origin{isInternalAddress(page) ? PageOrigin::Kind::Local : PageOrigin::Kind::Remote, page};
  // The one label is passed as both the window label and the web-view label.
  const auto allowed = context_.permissions->commandAllowed(call->command, *label, *label, origin);
  if (!allowed) {
    refuse("command " + call->command + " not allowed");
    return;
  }
  CommandContext context{*this, window};
  auto result = dispatch(context, call->command, call->payload);
  if (result) {
    responder.reply(bridgeReply(call->callback, result.value()));
  } else {
    refuse(result.error().message);
  }
}

// Splits at the first colon: "opener:open" gives area "opener" and name "open". A missing or null
// handler does not end the search, since a later service may share the area. Permission is not
// checked here, so callers must do that first, as bridgeMessage() does.
Result<nlohmann::json> App::dispatch(CommandContext& context, std::string_view command, const nlohmann::json& payload) {
  const auto colon = command.find(':');
  if (colon != std::string_view::npos) {
    const auto area = command.substr(0, colon);
    const auto name = command.substr(colon + 1);
    for (const auto& service : services_) {
      if (service->area() != area) continue;
      const auto& commands = service->commands();
      const auto found = commands.find(name);
      if (found != commands.end() && found->second) return found->second(context, payload);
    }
  }
  return fail("command " + std::string(command) + " is not supported by this host");
}

// Page and host listeners draw their ids from one counter, so unlisten() can look for an id in
// both lists without hitting the wrong listener. The handler number is handed back to the page
// when the event is emitted.
std::uint64_t App::addPageListener(WindowId window, std::string event, std::uint64_t handler) {
  const auto id = nextListener_++;
  pageListeners_.push_back({id, window, std::move(event), handler});
  return id;
}

// Window, event and id must all match, so a page's id alone cannot remove a listener of another
// window. The result is false when nothing matched.
bool App::removePageListener(WindowId window, std::string_view event, std::uint64_t id) {
  return std::erase_if(pageListeners_, [&](const PageListener& listener) {
           return listener.window == window && listener.event == event && listener.id == id;
         }) > 0;
}

std::uint64_t App::listen(std::string_view event, std::function<void(const HostEvent&)> handler) {
  const auto id = nextListener_++;
  hostListeners_.push_back({id, std::string(event), std::move(handler)});
  return id;
}

void App::unlisten(std::uint64_t listener) {
  std::erase_if(hostListeners_, [&](const HostListener& entry) { return entry.id == listener; });
  std::erase_if(pageListeners_, [&](const PageListener& entry) { return entry.id == listener; });
}

Result<void> App::emit(std::string_view event, const nlohmann::json& payload) {
  return emitTo({}, event, payload);
}

// An empty target reaches every listener, the host's included; otherwise only the pages of that window.
Result<void> App::emitTo(std::string_view target, std::string_view event, const nlohmann::json& payload) {
  const HostEvent hostEvent{std::string(event), payload};
  if (target.empty()) {
    const auto host = hostListeners_;  // handlers may add or remove listeners
    for (const auto& listener : host) {
      if (listener.event == event) listener.handler(hostEvent);
    }
  }
  Result<void> outcome;
  // The loop walks a copy, so it stays valid if the list changes during delivery. A window that
  // has gone since then is skipped by the label test.
  const auto pages = pageListeners_;
  for (const auto& listener : pages) {
    if (listener.event != event) continue;
    const std::string* label = labelOf(listener.window);
    if (label == nullptr || (!target.empty() && *label != target)) continue;
    const nlohmann::json detail{{"event", hostEvent.name}, {"id", listener.id}, {"payload", payload}};
    // With handler 7, listener 3, event "tick" and payload 1, the call is
    // __run(7,{"event":"tick","id":3,"payload":1}). Characters outside ASCII are written as
    // escapes, so the script text itself is plain ASCII.
    const std::string script = "window.__REDAR_BRIDGE__.__run(" + std::to_string(listener.handler) + "," +
                               detail.dump(-1, ' ', /*ensure_ascii=*/true) + ");";
    // A failed delivery does not stop the others; the first failure is kept as the result.
    if (auto delivered = backend_->evaluateScript(listener.window, script); !delivered && outcome) outcome = delivered;
  }
  return outcome;
}

}  // namespace redar::rt
