#include "clipboard_commands.hpp"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>

#include "page_arguments.hpp"

namespace redar::host::clipboard {
namespace {

using Commands = std::map<std::string, rt::CommandHandler, std::less<>>;

rt::Result<nlohmann::json> writeText(rt::CommandContext&, const nlohmann::json& payload) {
  auto text = textArgument(payload, "text", kMaxClipboardText);
  if (!text) return text.error();
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text->c_str(), static_cast<gint>(text->size()));
  // Hands the text to the clipboard manager at once (returns at once where none answers), so that
  // the copy outlives the process whichever way it ends.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  gtk_clipboard_store(clipboard);
  return nlohmann::json(true);
}

class ClipboardCommands final : public rt::HostService {
 public:
  std::string_view area() const override { return "clipboard"; }
  rt::Result<void> initialise(const nlohmann::json&) override { return {}; }
  const Commands& commands() const override { return commands_; }

 private:
  Commands commands_{{"write-text", writeText}};
};

}  // namespace

void addClipboard(RunParts& parts) {
  parts.services.push_back(std::make_unique<ClipboardCommands>());
}

}  // namespace redar::host::clipboard
