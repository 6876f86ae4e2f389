/*
 * Implements header and parameter lookup and file answers for the request and response types.
 * Header lookups ignore case through NameLess, and a missing name reads as an empty string, so
 * has_header() or has_param() is needed to tell it from an empty value.
 */
#include "http/message.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace redar::http {

bool NameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

std::string Request::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string Request::param(std::string_view name) const {
  auto it = params.find(std::string(name));
  return it == params.end() ? std::string() : it->second;
}

FileBody::~FileBody() {
  if (fd >= 0) ::close(fd);
}

void Response::set_header(std::string_view name, std::string value) {
  // Removes every value under this name in any case, so exactly one remains.
  auto range = headers.equal_range(name);
  headers.erase(range.first, range.second);
  headers.emplace(std::string(name), std::move(value));
}

std::string Response::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

void Response::send_file(int fd, std::uint64_t size, std::string content_type) {
  status = 200;
  body.clear();
  // From here the FileBody owns the descriptor and closes it when its last shared owner goes.
  file = std::make_shared<FileBody>(fd, size);
  set_header("Content-Type", std::move(content_type));
}

}  // namespace redar::http
