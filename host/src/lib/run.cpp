#include "run.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "context.hpp"
#include "status_item.hpp"

namespace redar::host {

int runWith(RunParts parts) {
  rt::AppBuilder builder;                       // no menu of its own, the default menu, no extra services
  builder.service(rt::makeUrlOpenerService());  // registered before every other service
  for (auto& service : parts.services) builder.service(std::move(service));
  builder.setup(std::move(parts.setupHook));

  std::optional<rt::AppContext> context;
  auto started = rt::runOnThreadWithStack("build-context", parts.contextStackBytes, [&] {
    try {
      context = parts.buildContext();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "the generated application context failed during its creation: %s\n", error.what());
      rt::App::exitNow(101);
    }
  });
  if (!started) throw FatalStartupError("unable to create thread with 8MiB stack: " + started.error().message);

  auto app = builder.build(std::move(*context), parts.backend());
  if (!app) throw FatalStartupError("error while running Nuvora Redar: " + app.error().message);
  // A later start of the application brings this one's window forward, as "Apri Nuvora Redar" does.
  app.value()->onAnotherInstance(bringMainWindowForward);
  return app.value()->run();
}

}  // namespace redar::host
