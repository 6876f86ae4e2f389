// Test hook of the GTK backend: a test harness makes the web context accept one certificate for one
// host, so that the real host can reach a service that presents a certificate of a test authority.
// Only test harnesses link it; the application never trusts a certificate beyond the system's own.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "redar/runtime/result.hpp"

namespace redar::rt::gtk {

// Accepts the certificate in `certificateFile` (PEM) for connections to `host` (a name or an IP
// address, no port) made through `context`: page loads, fetches and downloads alike. Any other
// certificate, and this one for any other host, still fails as before. Fails when the file does not
// hold a certificate.
Result<void> trustCertificateForHost(WebKitWebContext* context, const std::string& certificateFile,
                                     const std::string& host);

}  // namespace redar::rt::gtk
