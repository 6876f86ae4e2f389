/*
 * Counts open connections in all and by address, and hands out a ticket for each one admitted.
 * Dropping or overwriting a ticket gives its place back, so the caps object must outlive its
 * tickets.
 */
#include "http/connection_caps.hpp"

namespace redar::http {

ConnectionCaps::Ticket::~Ticket() {
  if (caps_) caps_->release(address_);
}

ConnectionCaps::Ticket& ConnectionCaps::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    if (caps_) caps_->release(address_);
    caps_ = other.caps_;
    address_ = std::move(other.address_);
    // Only one ticket may hold a place; otherwise it would be released twice.
    other.caps_ = nullptr;
  }
  return *this;
}

ConnectionCaps::Verdict ConnectionCaps::admit(const std::string& address, Ticket& ticket) {
  {
    std::lock_guard lock(mutex_);
    if (open_ >= total_) return Verdict::TooManyInAll;
    auto it = by_address_.find(address);
    if (it != by_address_.end() && it->second >= per_address_) return Verdict::TooManyFromAddress;
    ++by_address_[address];
    ++open_;
  }
  // Outside the lock, because overwriting a ticket that holds a place calls release(), which locks
  // the same mutex.
  ticket = Ticket(this, address);
  return Verdict::Admitted;
}

std::size_t ConnectionCaps::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void ConnectionCaps::release(const std::string& address) {
  std::lock_guard lock(mutex_);
  --open_;
  auto it = by_address_.find(address);
  // Erasing at zero keeps the map to addresses with open connections.
  if (it != by_address_.end() && --it->second == 0) by_address_.erase(it);
}

}  // namespace redar::http
