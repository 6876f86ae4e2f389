// Status items on Linux: each one a StatusNotifierItem on the session bus with its menu over DBusMenu.
// An item registers with the tray whenever a StatusNotifierWatcher is there, so a desktop without one
// (or without a session bus) does not stop the application. Menu activations and clicks arrive on
// the main loop and go straight to the core.
#include <redar/tray/status_item.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtk_backend.hpp"

namespace redar::rt::gtk {

struct LinuxBackend::StatusItems {
  struct Entry {
    std::string itemId;  // the id the core's events carry
    std::unique_ptr<tray::StatusItem> item;
  };
  std::map<StatusItemId, Entry> entries;
  StatusItemId next = 1;
  // The application's status-area image (the first image an item was given) as a symbolic (template)
  // rendering: shown by an item that has neither an image nor a title, which a Linux tray would
  // otherwise draw as nothing at all.
  std::optional<tray::Pixmap> applicationIcon;

  bool idTaken(const std::string& id) const {
    for (const auto& [key, entry] : entries) {
      if (entry.itemId == id) return true;
    }
    return false;
  }
};

void LinuxBackend::StatusItemsDeleter::operator()(StatusItems* items) const {
  delete items;
}

namespace {

std::optional<tray::Pixmap> pixmapOf(const RgbaImage& image, bool asTemplate) {
  const std::size_t bytes = std::size_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.pixels.size() != bytes) return std::nullopt;
  return tray::pixmapFromRgba(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                              asTemplate);
}

tray::Callbacks callbacksFor(BackendEvents* events, std::string itemId) {
  tray::Callbacks callbacks;
  callbacks.onMenuActivated = [events](const std::string& menuId) { events->menuActivated(menuId); };
  callbacks.onClick = [events, itemId = std::move(itemId)](tray::Button button, tray::State state, int x, int y) {
    StatusItemEvent event;
    event.itemId = itemId;
    event.kind = StatusItemEvent::Kind::Click;
    event.button = button == tray::Button::Left    ? StatusItemEvent::Button::Left
                   : button == tray::Button::Right ? StatusItemEvent::Button::Right
                                                   : StatusItemEvent::Button::Middle;
    event.buttonDown = state == tray::State::Down;
    event.x = x;
    event.y = y;
    events->statusItemEvent(event);
  };
  return callbacks;
}

std::vector<tray::MenuEntry> menuEntries(const std::vector<MenuItemDescription>& menu) {
  std::vector<tray::MenuEntry> entries;
  entries.reserve(menu.size());
  for (const auto& item : menu) entries.push_back({item.id, item.text, item.enabled});
  return entries;
}

Result<std::unique_ptr<tray::StatusItem>> makeItem(tray::ItemSpec spec, tray::Callbacks callbacks) {
  std::string error;
  auto item = tray::StatusItem::create(std::move(spec), std::move(callbacks), &error);
  // Without a session bus the item is still returned, unconnected: no tray could show it anyway.
  if (!item) return fail("cannot create the status item: " + error);
  return item;
}

}  // namespace

Result<StatusItemId> LinuxBackend::createStatusItem(const StatusItemDescription& description) {
  if (events_ == nullptr) return fail("cannot create a status item before the event loop");
  if (!statusItems_) statusItems_.reset(new StatusItems);
  StatusItems& items = *statusItems_;
  const StatusItemId id = items.next;

  tray::ItemSpec spec;
  spec.id = description.id;
  if (spec.id.empty()) {
    // An item given no id gets one of its own, unique in the process.
    for (StatusItemId n = id; spec.id.empty() || items.idTaken(spec.id); ++n)
      spec.id = "status-item-" + std::to_string(n);
  } else if (items.idTaken(spec.id)) {
    return fail("a status item with the id " + spec.id + " exists already");
  }
  if (description.image) {
    spec.icon = pixmapOf(*description.image, description.imageIsTemplate);
    if (!spec.icon) return fail("the status item's image does not hold its width x height RGBA pixels");
    if (!items.applicationIcon) items.applicationIcon = pixmapOf(*description.image, true);
  }
  spec.title = description.title.value_or("");
  spec.tooltip = description.tooltip.value_or("");
  if (description.menu) spec.menu = menuEntries(*description.menu);
  spec.itemIsMenu = description.showMenuOnLeftClick;
  if (!spec.icon && spec.title.empty()) spec.icon = items.applicationIcon;

  std::string itemId = spec.id;
  auto item = makeItem(std::move(spec), callbacksFor(events_, itemId));
  if (!item) return item.error();
  items.entries.emplace(id, StatusItems::Entry{std::move(itemId), std::move(*item)});
  items.next = id + 1;
  return id;
}

// The tray's menu is fixed once exported, so a new menu means a new item with the same properties.
Result<void> LinuxBackend::setStatusItemMenu(StatusItemId item, const std::vector<MenuItemDescription>& menu) {
  if (!statusItems_ || !statusItems_->entries.contains(item)) return fail("no such status item");
  auto& entry = statusItems_->entries.at(item);
  tray::ItemSpec spec = entry.item->spec();
  spec.menu = menuEntries(menu);
  auto replacement = makeItem(std::move(spec), callbacksFor(events_, entry.itemId));
  if (!replacement) return replacement.error();
  entry.item = std::move(*replacement);
  return {};
}

// Dropping the item closes its bus connection, which takes it out of the tray at once.
Result<void> LinuxBackend::removeStatusItem(StatusItemId item) {
  if (!statusItems_ || statusItems_->entries.erase(item) == 0) return fail("no such status item");
  return {};
}

}  // namespace redar::rt::gtk
