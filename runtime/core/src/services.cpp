// The runtime's host services and their commands. Only the commands the application's pages use are
// implemented; every other command answers that it is not supported.
#include "redar/runtime/services.hpp"

#include <algorithm>
#include <cctype>

#include "page_scripts.hpp"
#include "redar/runtime/app.hpp"
#include "redar/runtime/url_rule.hpp"

namespace redar::rt {
namespace {

using Commands = std::map<std::string, CommandHandler, std::less<>>;

// A service made of fixed data: its area, commands and page scripts are set once in the
// constructor, and settings passed to initialise are ignored.
class Service : public HostService {
 public:
  Service(std::string area, Commands commands, std::vector<PageScript> scripts = {})
      : area_(std::move(area)), commands_(std::move(commands)), scripts_(std::move(scripts)) {}
  std::string_view area() const override { return area_; }
  Result<void> initialise(const nlohmann::json&) override { return {}; }
  const Commands& commands() const override { return commands_; }
  std::vector<PageScript> pageScripts() const override { return scripts_; }

 private:
  std::string area_;
  Commands commands_;
  std::vector<PageScript> scripts_;
};

// Turns an outcome without a value into a command's answer: the error, or JSON null on success.
Result<nlohmann::json> done(Result<void> outcome) {
  if (!outcome) return outcome.error();
  return nlohmann::json();
}

Result<std::string> stringField(const nlohmann::json& payload, const char* name) {
  // The order of the tests matters: reading a missing key through a const json object is
  // undefined, so contains must come before the [] access.
  if (!payload.is_object() || !payload.contains(name) || !payload[name].is_string()) {
    return fail(std::string("missing text argument '") + name + "'");
  }
  return payload[name].get<std::string>();
}

Result<std::uint64_t> numberField(const nlohmann::json& payload, const char* name) {
  // Negative numbers and fractions are refused as well: -1 and 1.5 both count as missing.
  if (!payload.is_object() || !payload.contains(name) || !payload[name].is_number_unsigned()) {
    return fail(std::string("missing number argument '") + name + "'");
  }
  return payload[name].get<std::uint64_t>();
}

// Event names: letters, digits, "-", "/", ":" and "_".
Result<std::string> eventName(const nlohmann::json& payload) {
  auto name = stringField(payload, "event");
  if (!name) return name;
  // The emptiness test is needed because all_of is true for an empty range. The parameter is
  // unsigned char because isalnum is undefined for most negative values.
  const bool valid = !name->empty() && std::all_of(name->begin(), name->end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
  if (!valid) return fail("invalid event name");
  return name;
}

// An event sent without a payload carries JSON null instead of failing.
nlohmann::json payloadOf(const nlohmann::json& payload) {
  return payload.is_object() && payload.contains("payload") ? payload["payload"] : nlohmann::json();
}

// The handlers check their arguments one by one and return the first error, so the app is not
// called with a bad name or id. Listeners are tied to context.window, not to a window named by the
// page.
Commands eventCommands() {
  return {
      {"listen",
       [](CommandContext& context, const nlohmann::json& payload) -> Result<nlohmann::json> {
         auto event = eventName(payload);
         if (!event) return event.error();
         auto handler = numberField(payload, "handler");
         if (!handler) return handler.error();
         return nlohmann::json(context.app.addPageListener(context.window, *event, *handler));
       }},
      {"unlisten",
       [](CommandContext& context, const nlohmann::json& payload) -> Result<nlohmann::json> {
         auto event = eventName(payload);
         if (!event) return event.error();
         auto id = numberField(payload, "eventId");
         if (!id) return id.error();
         // Nothing is reported back from the removal; the page gets null in either case.
         context.app.removePageListener(context.window, *event, *id);
         return nlohmann::json();
       }},
      {"emit",
       [](CommandContext& context, const nlohmann::json& payload) -> Result<nlohmann::json> {
         auto event = eventName(payload);
         if (!event) return event.error();
         return done(context.app.emit(*event, payloadOf(payload)));
       }},
      {"emit-to",
       [](CommandContext& context, const nlohmann::json& payload) -> Result<nlohmann::json> {
         auto event = eventName(payload);
         if (!event) return event.error();
         auto target = stringField(payload, "target");
         if (!target) return target.error();
         // An empty target gets the same error as an absent one.
         if (target->empty()) return fail("missing text argument 'target'");
         return done(context.app.emitTo(*target, *event, payloadOf(payload)));
       }},
  };
}

// Both commands act on the calling window and ignore the payload, so a page cannot move or
// maximise another window through them.
Commands windowCommands() {
  return {
      {"start-dragging",
       [](CommandContext& context, const nlohmann::json&) -> Result<nlohmann::json> {
         return done(context.app.backend().startDragging(context.window));
       }},
      {"internal-toggle-maximize",
       [](CommandContext& context, const nlohmann::json&) -> Result<nlohmann::json> {
         return done(context.app.backend().toggleMaximize(context.window));
       }},
  };
}

// Opens addresses through the backend when they match a configured rule. initialise must succeed
// before open can do anything: until then rule_ is empty and every address is refused.
class UrlOpener final : public HostService {
 public:
  UrlOpener() {
    // The "open" handler captures this, so the object must stay at one address for as long as its
    // commands are in use. The entries with nullptr are known names without a handler; whoever
    // looks up a command must test for that before calling it.
    commands_ = {
        {"open", [this](CommandContext& context, const nlohmann::json& payload) { return open(context, payload); }},
        {"execute", nullptr},
        {"spawn", nullptr},
        {"stdin-write", nullptr},
        {"kill", nullptr},
    };
  }

  std::string_view area() const override { return "opener"; }

  // Settings: absent, or an object whose key "open" holds the address rule as a pattern.
  Result<void> initialise(const nlohmann::json& settings) override {
    std::string pattern(kDefaultOpenRule);
    // Null settings and an object without "open" both keep the default rule; a value of the wrong
    // type is an error, not a reason to fall back.
    if (!settings.is_null()) {
      if (!settings.is_object()) return fail("settings must be an object");
      if (settings.contains("open")) {
        if (!settings["open"].is_string()) return fail("the 'open' rule must be a pattern");
        pattern = settings["open"].get<std::string>();
      }
    }
    // The pattern is compiled before rule_ is touched, so a bad pattern leaves the previous state
    // in place.
    auto rule = UrlRule::compile(pattern);
    if (!rule) return rule.error();
    rule_ = std::move(rule.value());
    return {};
  }

  const Commands& commands() const override { return commands_; }

  std::vector<PageScript> pageScripts() const override { return {{"link-opener", std::string(scripts::kLinkOpener)}}; }

 private:
  Result<nlohmann::json> open(CommandContext& context, const nlohmann::json& payload) {
    auto path = stringField(payload, "path");
    if (!path) return path.error();
    // An explicit null for "with" counts as absent. The payload is known to be an object here,
    // since stringField has succeeded.
    if (payload.contains("with") && !payload["with"].is_null()) {
      return fail("opener:open with a named application is not supported by this host");
    }
    // The rule is searched for anywhere in the address, so a pattern that is to cover the whole
    // address needs its own ^ and $.
    if (!rule_ || !rule_->matches(*path)) return fail("opener:open refused the address: it is not allowed by the rule");
    return done(context.app.backend().openUri(*path));
  }

  Commands commands_;
  std::optional<UrlRule> rule_;
};

}  // namespace

std::unique_ptr<HostService> makeUrlOpenerService() {
  return std::make_unique<UrlOpener>();
}

// Areas with an empty command map are still present as services, though they offer no commands.
// The URL opener is not in this list; it comes from makeUrlOpenerService.
std::vector<std::unique_ptr<HostService>> makeBuiltInServices() {
  std::vector<std::unique_ptr<HostService>> services;
  services.push_back(std::make_unique<Service>("path", Commands{}));
  services.push_back(std::make_unique<Service>("event", eventCommands()));
  // The vector type is spelled out because make_unique cannot deduce a type from a braced list.
  services.push_back(std::make_unique<Service>(
      "window", windowCommands(), std::vector<PageScript>{{"drag-region", std::string(scripts::kDragRegion)}}));
  services.push_back(std::make_unique<Service>("webview", Commands{}));
  services.push_back(std::make_unique<Service>("app", Commands{}));
  services.push_back(std::make_unique<Service>("resources", Commands{}));
  services.push_back(std::make_unique<Service>("image", Commands{}));
  services.push_back(std::make_unique<Service>("menu", Commands{}));
  services.push_back(std::make_unique<Service>("status-item", Commands{}));
  services.push_back(std::make_unique<Service>("channel", Commands{}));
  return services;
}

}  // namespace redar::rt
