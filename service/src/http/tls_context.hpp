#pragma once
// The TLS settings of the HTTPS server: a certificate chain and its key from PEM files, TLS 1.2
// and later only.
#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <memory>

namespace redar::http {

// Throws std::runtime_error naming the file that cannot be used.
std::shared_ptr<boost::asio::ssl::context> load_tls_context(const std::filesystem::path& cert,
                                                            const std::filesystem::path& key);

}  // namespace redar::http
