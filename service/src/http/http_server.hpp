#pragma once
// httplib's server with its connection reading replaced, for large uploads:
//  - each connection reads through its own 64 KiB buffer (httplib's stream makes two system calls
//    for every 4 KiB of a body, which holds an upload far below disk speed);
//  - httplib's multipart parser (which stores whole parts in memory for some routes and scans the
//    body slowly) is bypassed: a multipart/form-data request reaches its handler as raw bytes, with
//    its media type moved from Content-Type to kFormTypeHeader, and the service parses the stream.
#include <httplib.h>

#include <string>

namespace redar::http {

inline constexpr const char* kFormTypeHeader = "X-Redar-Form-Type";

// Whether the request came as multipart/form-data; form_type gives its original media type.
bool is_form_data(const httplib::Request& req);
std::string form_type(const httplib::Request& req);

class Server : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace redar::http
