#pragma once
// What one connection may take of the service: time and size for its heads, time for its bodies
// and answers, keep-alive, and how many connections one client address and all clients may hold.
// These are the defaults of `serve`'s options of the same names (the command line's table, cli_options.cpp, points at
// them).
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "http/request_head.hpp"

namespace redar::http {

struct Limits {
  HeadLimits head;
  std::chrono::seconds head_timeout{20};    // from the connection's start or a head's first byte
  std::chrono::seconds keep_alive_idle{5};  // a kept-alive connection waiting for its next request
  int keep_alive_max = 1000;                // requests on one connection
  std::chrono::seconds body_idle{20};
  std::uint64_t body_min_rate = 500;  // bytes per second, after the first idle window
  std::chrono::seconds send_idle{20};
  std::uint64_t send_min_rate = 500;
  // Open connections in all; 0: the open-file limit less room for the database, content files and
  // the listening socket.
  std::size_t max_connections = 0;
  // Open connections from one client address: room for the many people that may share one address
  // behind a NAT.
  std::size_t max_per_address = 256;
};

}  // namespace redar::http
