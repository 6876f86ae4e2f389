/*
 * Builds the server's TLS context on OpenSSL's native handle, certificate before key and the match
 * of the two last, and turns the first of these steps to fail into an exception.
 */
#include "http/tls_context.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <stdexcept>

namespace redar::http {

namespace {

std::string openssl_reason() {
  // Takes the oldest queued error, then drops the rest so that they cannot be blamed on a later
  // call.
  const auto code = ::ERR_get_error();
  ::ERR_clear_error();
  if (code == 0) return "not a usable PEM file";
  char text[256];
  ::ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

std::shared_ptr<boost::asio::ssl::context> load_tls_context(const std::filesystem::path& cert,
                                                            const std::filesystem::path& key) {
  namespace ssl = boost::asio::ssl;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  // Borrowed: the context still owns the handle and frees it.
  SSL_CTX* native = context->native_handle();
  ::SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  ::ERR_clear_error();
  // The error queue belongs to the thread and was emptied just above, so a reason reported from
  // here on comes from these loads.
  if (::SSL_CTX_use_certificate_chain_file(native, cert.c_str()) != 1)
    throw std::runtime_error("cannot use the TLS certificate " + cert.string() + ": " + openssl_reason());
  if (::SSL_CTX_use_PrivateKey_file(native, key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("cannot use the TLS key " + key.string() + ": " + openssl_reason());
  if (::SSL_CTX_check_private_key(native) != 1)
    throw std::runtime_error("the TLS key " + key.string() + " does not match the certificate " + cert.string());
  return context;
}

}  // namespace redar::http
