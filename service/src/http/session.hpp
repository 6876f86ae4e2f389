#pragma once
// The connections of the HTTP server: each served by one coroutine on its own strand, over a plain
// TCP stream or a TLS stream (one template for both, session_connection.hpp; its flow reads top to
// bottom in session.cpp).
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "http/connection_caps.hpp"
#include "http/limit_log.hpp"
#include "http/limits.hpp"
#include "http/router.hpp"
#include "http/worker_pool.hpp"

namespace redar::http {

class AccessLog;

// What every connection shares.
struct SessionShared {
  const Router& router;
  Limits limits;
  ConnectionCaps caps;
  LimitLog log;
  WorkerPool& workers;
  AccessLog* access_log = nullptr;  // one line per answered request; null: none
};

// The client's side of a connection.
struct Peer {
  std::string address;
  int local_port = 0;
};

// Starts serving an accepted connection, on the socket's executor (its strand).
void start_plain_session(boost::asio::ip::tcp::socket socket, SessionShared& shared, ConnectionCaps::Ticket ticket,
                         Peer peer);
void start_tls_session(boost::asio::ip::tcp::socket socket, std::shared_ptr<boost::asio::ssl::context> context,
                       SessionShared& shared, ConnectionCaps::Ticket ticket, Peer peer);

}  // namespace redar::http
