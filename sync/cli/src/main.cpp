// redar-sync: keeps a local folder and a drive account in two-way sync.
#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "app.hpp"
#include "commands.hpp"
#include "options.hpp"

int main(int argc, char** argv) {
  using namespace redar::sync::cli;
  const std::vector<std::string> args(argv + 1, argv + argc);
  Command command;
  try {
    command = parse(args);
  } catch (const UsageError& e) {
    std::cerr << "redar-sync: " << e.what() << "\n";
    return 1;
  }
  if (std::holds_alternative<HelpRequest>(command)) {
    std::cout << usage();
    return 0;
  }
  // A run that stays ends on SIGTERM or SIGINT through a signalfd. Both are blocked here, before
  // anything (curl, the session store's GLib, the bus) can start a thread that would inherit them
  // unblocked and die of them. A run --once keeps their default action.
  if (const auto* o = std::get_if<RunOptions>(&command); o && (o->app || !o->once)) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int code = 1;
  if (const auto* o = std::get_if<LoginOptions>(&command)) code = login(*o, std::cin, std::cout, std::cerr);
  if (const auto* o = std::get_if<StatusOptions>(&command)) code = status(*o, std::cout, std::cerr);
  if (const auto* o = std::get_if<RunOptions>(&command))
    code = o->app ? redar::sync::app::run_app() : run(*o, std::cout, std::cerr);
  curl_global_cleanup();
  return code;
}
