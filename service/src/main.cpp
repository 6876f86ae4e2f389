// redar-service: the reference drive service and its administration commands.
#include <sodium.h>
#include <sys/stat.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "log/log.hpp"
#include "maintenance/maintenance.hpp"
#include "server.hpp"

int main(int argc, char** argv) {
  ::umask(077);  // the database, keys and contents are for this user only
  // sodium_init gives 1 when the library is already set up, so only a negative result counts as a
  // failure.
  if (sodium_init() < 0) {
    redar::log::error("libsodium could not be initialised");
    return 1;
  }
  redar::cli::Command cmd;
  try {
    // argv[0], the program's name, is left out. UsageError alone is caught here: it ends in the
    // usage text on stderr and status 2, which a caller can tell from the 1 of a failed start.
    cmd = redar::cli::parse(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const redar::cli::UsageError& e) {
    std::cerr << "redar-service: " << e.what() << "\n" << redar::cli::usage();
    return 2;
  }
  using redar::cli::Kind;
  switch (cmd.kind) {
    case Kind::Help:
      std::cout << redar::cli::usage();
      return 0;
    case Kind::Version:
      std::cout << redar::cli::version_line() << std::endl;
      return 0;
    case Kind::Serve:
      // Set before serve runs, so that its first messages already obey the chosen level.
      redar::log::set_level(cmd.serve.log_level);
      try {
        // An exception that leaves serve becomes a logged error and status 1 instead of ending the
        // process through std::terminate.
        return redar::serve(cmd.serve);
      } catch (const std::exception& e) {
        redar::log::error(e.what());
        return 1;
      }
    case Kind::CreateAccount:
      return redar::create_account(cmd.account, std::cin, std::cout, std::cerr);
    case Kind::SetPassword:
      return redar::set_password(cmd.account, std::cin, std::cout, std::cerr);
    case Kind::SetQuota:
      return redar::set_quota(cmd.account, std::cout, std::cerr);
    case Kind::Gc:
      return redar::maintenance::gc_command(cmd.maintenance, std::cout, std::cerr);
    case Kind::Check:
      return redar::maintenance::check_command(cmd.maintenance, std::cout, std::cerr);
  }
  return 1;
}
