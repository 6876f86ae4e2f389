#pragma once
// The connections the service keeps open: at most `total`, and at most `per_address` from one
// client address. A connection is counted from its accept until its ticket is dropped.
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace redar::http {

class ConnectionCaps {
 public:
  ConnectionCaps(std::size_t total, std::size_t per_address) : total_(total), per_address_(per_address) {}

  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept : caps_(other.caps_), address_(std::move(other.address_)) { other.caps_ = nullptr; }
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket();

   private:
    friend class ConnectionCaps;
    Ticket(ConnectionCaps* caps, std::string address) : caps_(caps), address_(std::move(address)) {}
    ConnectionCaps* caps_ = nullptr;
    std::string address_;
  };

  enum class Verdict { Admitted, TooManyInAll, TooManyFromAddress };
  // Admits a connection from `address` into `ticket`, or says which cap refuses it.
  Verdict admit(const std::string& address, Ticket& ticket);
  std::size_t open() const;

 private:
  void release(const std::string& address);

  std::size_t total_;
  std::size_t per_address_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::unordered_map<std::string, std::size_t> by_address_;
};

}  // namespace redar::http
