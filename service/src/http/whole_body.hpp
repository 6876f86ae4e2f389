#pragma once
// A body reader that gathers a small body whole (into Request::body, up to `limit` bytes) and then
// runs a handler, for a route whose body is a stream only sometimes (POST /files: a multipart
// upload, or a JSON object).
#include <memory>

#include "http/router.hpp"

namespace redar::http {

// `req` must outlive the reader (the connection keeps it until the answer is sent).
std::unique_ptr<BodyReader> whole_body(Request& req, std::size_t limit, Handler then);

}  // namespace redar::http
