// The Secret Service store through libsecret: one password item per service origin and e-mail in
// the default collection, found again by those two attributes.
#include <libsecret/secret.h>

#include <stdexcept>

#include "redar/sync/session_store.hpp"

namespace redar::sync {

namespace {

// Built once, on the first call, and kept until the program ends, so the pointer stays valid. The
// zeroed rest of the attribute array ends the list.
const SecretSchema* session_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "cloud.nuvora.redar.Session";
    // With this flag libsecret matches the schema name too, so renaming the schema would hide the
    // items already saved.
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "email";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

// The error's own message: it never holds the secret.
std::string message_of(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  // Frees the error once its text is copied. The caller's own pointer dangles from here on and
  // must not be used again.
  g_clear_error(&error);
  return text;
}

class SecretSessionStore : public SessionStore {
 public:
  void save(const SessionKey& key, const std::string& token) override {
    GError* error = nullptr;
    const std::string label = "Nuvora Redar: " + key.email + " at " + key.service;
    // Storing under the same service and e-mail replaces the item. The last nullptr ends the
    // attribute list.
    if (!secret_password_store_sync(session_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), token.c_str(), nullptr,
                                    &error, "service", key.service.c_str(), "email", key.email.c_str(), nullptr))
      throw std::runtime_error("the Secret Service did not keep the session: " + message_of(error));
  }

  std::optional<std::string> load(const SessionKey& key) const override {
    GError* error = nullptr;
    gchar* token = secret_password_lookup_sync(session_schema(), nullptr, &error, "service", key.service.c_str(),
                                               "email", key.email.c_str(), nullptr);
    // Null comes back both on failure and when nothing matches, so the error is tested before the
    // token.
    if (error) throw std::runtime_error("the Secret Service did not answer: " + message_of(error));
    if (!token) return std::nullopt;
    std::string out = token;
    secret_password_free(token);
    return out;
  }

  void forget(const SessionKey& key) override {
    GError* error = nullptr;
    // The call also returns false when nothing matched, so only the error marks a failure and
    // forgetting an unknown key is silent.
    secret_password_clear_sync(session_schema(), nullptr, &error, "service", key.service.c_str(), "email",
                               key.email.c_str(), nullptr);
    if (error) throw std::runtime_error("the Secret Service did not forget the session: " + message_of(error));
  }

  std::string where() const override { return "the Secret Service"; }
};

}  // namespace

std::unique_ptr<SessionStore> secret_session_store() {
  // Null here sends open_session_store() on to the file store.
  if (!secret_service_answers()) return nullptr;
  return std::make_unique<SecretSessionStore>();
}

}  // namespace redar::sync
