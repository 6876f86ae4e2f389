#pragma once
// Streams one multipart upload (field "file", then optionally "parentId") into the content store
// and records it. Memory stays flat: the bytes go to a temporary file as they arrive.
#include <memory>

#include "http/message.hpp"
#include "service.hpp"

namespace redar {

// The reader of the upload's body (after its head was checked: a form with a boundary).
std::unique_ptr<http::BodyReader> upload_reader(Service& service, std::int64_t user, const http::Request& req);

// The media type to store for a part's Content-Type: type/subtype in lower case without parameters,
// or application/octet-stream when it is missing or malformed.
std::string clean_media_type(const std::string& content_type);
// The file name as browsers encode it in form data (", CR and LF written as %22, %0D, %0A).
std::string decode_form_filename(const std::string& filename);

}  // namespace redar
