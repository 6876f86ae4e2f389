#pragma once
// A file's bytes as an answer, for every route that sends one (the signed download links, the share
// links): an attachment with the item's name and media type, never sniffed, not cached, with an
// ETag that names the content. The bytes go out in pieces, from the file on the local disk or
// through 1 MiB windows of an object in any other store, and a single byte Range is answered with
// its part (206; 416 outside the file). The route sets its own Content-Security-Policy.
#include "http/message.hpp"
#include "store/metadata/metadata.hpp"

namespace redar {

struct Service;

void send_content(const Service& service, const http::Request& req, http::Response& res, const Item& file);

}  // namespace redar
