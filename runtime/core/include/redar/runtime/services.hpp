// Host services: named groups of commands that pages call through the host bridge.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "redar/runtime/backend.hpp"
#include "redar/runtime/permissions.hpp"
#include "redar/runtime/result.hpp"

namespace redar::rt {

class App;

// What a command handler knows of its call: the application and the window whose page sent it.
struct CommandContext {
  App& app;
  WindowId window;
};

using CommandHandler = std::function<Result<nlohmann::json>(CommandContext&, const nlohmann::json& payload)>;

class HostService {
 public:
  virtual ~HostService() = default;
  // The area of the service's commands: a command's full name is area ":" name.
  virtual std::string_view area() const = 0;
  // Reads the service's settings (null when the configuration has none).
  virtual Result<void> initialise(const nlohmann::json& settings) = 0;
  // Command name (without area) → handler. A name mapped to nullptr is known but not supported.
  virtual const std::map<std::string, CommandHandler, std::less<>>& commands() const = 0;
  // Scripts the service runs in every page, after the bridge.
  virtual std::vector<PageScript> pageScripts() const { return {}; }
};

// The URL-opening service ("opener"): command "open" with its address rule, and the link opener.
std::unique_ptr<HostService> makeUrlOpenerService();

// The runtime's built-in services, in registration order.
std::vector<std::unique_ptr<HostService>> makeBuiltInServices();

}  // namespace redar::rt
