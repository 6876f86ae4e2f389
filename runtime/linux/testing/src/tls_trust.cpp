/*
 * Loads a PEM certificate and registers it with the web context for one host, turning an empty
 * host or an unreadable file into a failed Result before the context is touched.
 */
#include "redar/runtime/tls_trust_testing.hpp"

namespace redar::rt::gtk {

Result<void> trustCertificateForHost(WebKitWebContext* context, const std::string& certificateFile,
                                     const std::string& host) {
  if (host.empty()) return fail("no host named for the trusted certificate");
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(certificateFile.c_str(), &error);
  if (certificate == nullptr) {
    // Copied first, since g_clear_error frees the text it points to.
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("cannot read the certificate " + certificateFile + ": " + message);
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  g_object_unref(certificate);
  return {};
}

}  // namespace redar::rt::gtk
