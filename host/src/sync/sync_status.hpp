// What the app knows of the sync service (cloud.nuvora.redar.Sync on the session bus): whether it
// runs, its properties as last read, and the last call of ours it refused. This is what the page
// receives as the event "sync-state" and as the answer of "sync:state".
#pragma once

#include <cstdint>
#include <string>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

namespace redar::host::sync {

// The bus interface's names, fixed between the app and redar-sync.
inline constexpr const char* kObjectPath = "/cloud/nuvora/redar/Sync";
inline constexpr const char* kInterface = "cloud.nuvora.redar.Sync1";
inline constexpr const char* kOtherAccountError = "cloud.nuvora.redar.Sync1.Error.OtherAccount";
inline constexpr const char* kBadFolderError = "cloud.nuvora.redar.Sync1.Error.BadFolder";

struct SyncStatus {
  bool available = false;  // the bus name has an owner
  std::string state;       // idle, syncing, offline, held, error, signed-out, off; empty while unavailable
  std::string message;     // for held and error: what the service says
  std::string folder;
  bool enabled = true;
  std::int64_t lastPass = 0;  // ms since the epoch, 0 for none
  std::uint32_t conflicts = 0;
  std::string problem;  // the last refused call, in the user's words; empty when the last call went through
};

// Reads one property by name from its variant; a name the app does not know, or a value of another
// type than the interface gives it, leaves the status as it was. Returns whether it was taken.
bool applyProperty(SyncStatus& status, const char* name, GVariant* value);

// The service's properties as they are now: what it said while available, nothing once it is gone
// (the last refusal stays until the next call).
SyncStatus fromService(bool available, GDBusProxy* proxy, std::string problem);

// The Italian sentence for a refused call, chosen by the D-Bus error's name.
std::string problemText(const GError* error);

nlohmann::json toJson(const SyncStatus& status);

}  // namespace redar::host::sync
