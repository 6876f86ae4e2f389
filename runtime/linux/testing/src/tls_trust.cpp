/*
 * Makes a WebKit web context accept one certificate for one host; the host is checked and the file
 * loaded before the context is touched.
 */
#include "redar/runtime/tls_trust_testing.hpp"

#include "redar/glib/owned.hpp"

namespace redar::rt::gtk {

Result<void> trustCertificateForHost(WebKitWebContext* context, const std::string& certificateFile,
                                     const std::string& host) {
  if (host.empty()) return fail("no host named for the trusted certificate");
  glib::ErrorPtr error;
  const glib::ObjectPtr<GTlsCertificate> certificate(
      g_tls_certificate_new_from_file(certificateFile.c_str(), glib::out(error)));
  // A null certificate means the load failed, so this returns with the context unchanged and
  // GLib's reason in the message.
  if (certificate == nullptr) {
    return fail("cannot read the certificate " + certificateFile + ": " +
                (error != nullptr ? error->message : "unknown error"));
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.c_str());
  return {};
}

}  // namespace redar::rt::gtk
