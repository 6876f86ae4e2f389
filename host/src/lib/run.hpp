// Process start-up: the builder, the URL-opening service, the setup hook, the context built on its
// own thread, the application, the event loop; and what each failure costs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "redar/runtime/app.hpp"

namespace redar::host {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// A fatal failure before the event loop runs: `main` reports it and ends with status 101.
class FatalStartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The pieces `run` assembles; tests replace some of them.
struct RunParts {
  std::function<std::unique_ptr<rt::Backend>()> backend;
  std::function<rt::AppContext()> buildContext;  // runs on the context thread; throws on failure
  rt::SetupHook setupHook;
  std::vector<std::unique_ptr<rt::HostService>> services;  // after the URL-opening service, in this order
  std::size_t contextStackBytes = kContextStackBytes;
};

// Performs the start-up and runs the event loop (a later start of the application brings the window
// "main" forward; a start that finds the application running hands over to it and returns 0); returns the exit status
// once the loop has ended and the exit-time clean-up ran. Throws FatalStartupError for the failures reported with
// status 101; a failing context build ends the process at once with 101; a failing launch aborts.
int runWith(RunParts parts);

}  // namespace redar::host
