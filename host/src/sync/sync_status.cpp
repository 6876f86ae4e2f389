/*
 * Translates what the D-Bus proxy has cached, and the errors of calls, into the status the page
 * sees. fromService starts from a default SyncStatus and passes each cached property through
 * applyProperty, and toJson turns the result into the page's payload. Nothing is remembered
 * between calls, so a property missing from the cache falls back to its default.
 */
#include "sync_status.hpp"

#include <cstring>
#include <string_view>

#include <redar/glib/owned.hpp>

namespace redar::host::sync {
namespace {

// Guards the g_variant_get_* calls below, which require a value of the exact type; null is refused
// too, as a cached property can be absent.
bool typed(GVariant* value, const GVariantType* type) {
  return value != nullptr && g_variant_is_of_type(value, type);
}

}  // namespace

// A known name with a wrong type fails its branch and falls through to the last one: "Conflicts"
// sent as a signed INT32 returns false and leaves the count as it was.
bool applyProperty(SyncStatus& status, const char* name, GVariant* value) {
  const std::string_view property(name);
  if (property == "State" && typed(value, G_VARIANT_TYPE_STRING)) {
    status.state = g_variant_get_string(value, nullptr);
  } else if (property == "Message" && typed(value, G_VARIANT_TYPE_STRING)) {
    status.message = g_variant_get_string(value, nullptr);
  } else if (property == "Folder" && typed(value, G_VARIANT_TYPE_STRING)) {
    status.folder = g_variant_get_string(value, nullptr);
  } else if (property == "Enabled" && typed(value, G_VARIANT_TYPE_BOOLEAN)) {
    status.enabled = g_variant_get_boolean(value) != FALSE;
  } else if (property == "LastPass" && typed(value, G_VARIANT_TYPE_INT64)) {
    status.lastPass = g_variant_get_int64(value);
  } else if (property == "Conflicts" && typed(value, G_VARIANT_TYPE_UINT32)) {
    status.conflicts = g_variant_get_uint32(value);
  } else {
    return false;
  }
  return true;
}

SyncStatus fromService(bool available, GDBusProxy* proxy, std::string problem) {
  SyncStatus status;
  status.problem = std::move(problem);
  status.available = available;
  // Without an owner the cache is not read: the folder is empty and `enabled` is true by default,
  // so readers must look at `available` first.
  if (!available || proxy == nullptr) return status;
  glib::Owned<gchar*, g_strfreev> names(g_dbus_proxy_get_cached_property_names(proxy));
  // The name list itself is null when the proxy has cached nothing, hence the check before
  // dereferencing.
  for (gchar** name = names.get(); name != nullptr && *name != nullptr; ++name) {
    const glib::VariantPtr value(g_dbus_proxy_get_cached_property(proxy, *name));
    (void)applyProperty(status, *name, value.get());
  }
  return status;
}

std::string problemText(const GError* error) {
  if (error == nullptr) return "";
  // Errors raised locally, such as a timeout, have no remote name. They leave `name` empty and are
  // recognised by domain and code instead. `remote` must outlive `name`, which only views its
  // text.
  const glib::CharPtr remote(g_dbus_error_get_remote_error(error));
  const std::string_view name = remote != nullptr ? remote.get() : "";
  if (name == kOtherAccountError) {
    return "La cartella è già sincronizzata con un altro account: scegline un'altra con «Cambia…».";
  }
  if (name == kBadFolderError) return "Questa cartella non si può sincronizzare: scegline un'altra.";
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      name == "org.freedesktop.DBus.Error.NoReply" || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) {
    return "Il servizio di sincronizzazione non risponde: riprova tra poco.";
  }
  // Any other error ends here, including errors that carry no remote name and match none of the
  // codes above.
  return "Il servizio di sincronizzazione ha rifiutato la richiesta.";
}

nlohmann::json toJson(const SyncStatus& status) {
  return {
      {"available", status.available}, {"state", status.state},     {"message", status.message},
      {"folder", status.folder},       {"enabled", status.enabled}, {"lastPass", status.lastPass},
      {"conflicts", status.conflicts}, {"problem", status.problem},
  };
}

}  // namespace redar::host::sync
