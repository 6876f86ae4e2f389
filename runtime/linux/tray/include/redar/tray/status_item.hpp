// Status-bar items on Linux: one StatusNotifierItem per StatusItem, each on its own D-Bus connection
// under its own well-known name, with an optional DBusMenu menu. Everything runs on the GLib main
// context that is the thread default when the item is created; callbacks are invoked from there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace redar::tray {

// One image in the StatusNotifierItem pixmap format: 32-bit ARGB, not premultiplied, each pixel
// stored as the bytes A, R, G, B (network byte order), rows top to bottom.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> argb32;
};

struct Rgb {
  uint8_t r = 0xFF;
  uint8_t g = 0xFF;
  uint8_t b = 0xFF;
};

// Converts straight (non-premultiplied) RGBA rows into a pixmap. With asTemplate the colour of the
// source is dropped: every pixel becomes `tint` with the source's alpha, the Linux stand-in for a
// template image (trays have no notion of one). The default tint, white, suits the dark panels of
// the common desktops.
Pixmap pixmapFromRgba(const uint8_t* rgba, int width, int height, bool asTemplate, Rgb tint = {});

struct MenuEntry {
  std::string id;     // handed back to onMenuActivated
  std::string label;  // shown as is (underscores are not mnemonics)
  bool enabled = true;
};

struct ItemSpec {
  std::string id;               // the item's Id property (hosts key their settings on it)
  std::optional<Pixmap> icon;   // IconPixmap
  std::string iconName;         // IconName: a theme icon name, preferred by hosts over the pixmap
  std::string title;            // Title
  std::string tooltip;          // the ToolTip's title; empty: no tooltip
  std::vector<MenuEntry> menu;  // empty: the item has no menu
  bool itemIsMenu = true;       // a left click opens the menu (only when there is one)
};

enum class Button { Left, Right, Middle };
enum class State { Down, Up };

struct Callbacks {
  // A menu entry was chosen; receives its MenuEntry::id.
  std::function<void(const std::string& menuId)> onMenuActivated;
  // A click on the item, reported as a press then a release: Activate is the left button,
  // ContextMenu the right one, SecondaryActivate the middle one. x, y are the screen position
  // the host gave (0, 0 when it gives none).
  std::function<void(Button, State, int x, int y)> onClick;
};

class StatusItem {
 public:
  // Object paths of the item and of its menu on the item's own connection.
  static constexpr const char* kItemPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/MenuBar";

  // Creates the item and starts registering it. Fails (nullptr, reason in *error) only for an
  // invalid spec: an empty id, a pixmap whose size does not match its bytes, or duplicate or empty
  // menu ids. Neither a missing StatusNotifierWatcher nor a missing session bus is a failure: the
  // item registers whenever a watcher appears (again after a watcher restart); without a bus it
  // is still returned, unconnected, with the reason in *error.
  static std::unique_ptr<StatusItem> create(ItemSpec spec, Callbacks callbacks, std::string* error = nullptr);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  bool connected() const;              // the item has its own session-bus connection
  bool registered() const;             // the current watcher accepted the item
  const std::string& busName() const;  // org.kde.StatusNotifierItem-<pid>-<n>
  const ItemSpec& spec() const;

  struct Impl;

 private:
  explicit StatusItem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace redar::tray
