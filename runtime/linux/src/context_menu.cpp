// The web views' context menu: WebKit's default one (Back, Reload, spelling, Inspect Element, in the
// system's language) never shows. The menu is rebuilt from WebKit's stock actions with labels of the
// app's own, so that it reads the same whatever the locale, and Undo and Redo, which have no stock
// action, run WebKit's editing commands.
#include "context_menu.hpp"

#include <array>
#include <vector>

namespace redar::rt::gtk {
namespace {

struct StockEntry {
  WebKitContextMenuAction action;
  const char* label;
};

constexpr std::array<StockEntry, 4> kClipboardEntries{{
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Taglia"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Copia"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Incolla"},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "Elimina"},
}};

struct CommandEntry {
  const char* name;  // the GAction's name
  const char* command;
  const char* label;
};

constexpr std::array<CommandEntry, 2> kHistoryEntries{{
    {"redar-undo", WEBKIT_EDITING_COMMAND_UNDO, "Annulla"},
    {"redar-redo", WEBKIT_EDITING_COMMAND_REDO, "Ripeti"},
}};

// WebKit's own item for `action` in the menu it built for this place, if it offered one.
WebKitContextMenuItem* offeredItem(WebKitContextMenu* offered, WebKitContextMenuAction action) {
  for (GList* at = webkit_context_menu_get_items(offered); at != nullptr; at = at->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
    if (webkit_context_menu_item_get_stock_action(item) == action) return item;
  }
  return nullptr;
}

// An item of WebKit's stock action under the app's label, enabled as WebKit's own item would have
// been: an action WebKit did not offer here (Copy in a password field) is shown but cannot run.
WebKitContextMenuItem* stockItem(WebKitContextMenu* offered, const StockEntry& entry) {
  WebKitContextMenuItem* item = webkit_context_menu_item_new_from_stock_action_with_label(entry.action, entry.label);
  WebKitContextMenuItem* own = offeredItem(offered, entry.action);
  GAction* ownAction = own != nullptr ? webkit_context_menu_item_get_gaction(own) : nullptr;
  const bool enabled = ownAction != nullptr && g_action_get_enabled(ownAction);
  GAction* action = webkit_context_menu_item_get_gaction(item);
  if (G_IS_SIMPLE_ACTION(action)) g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
  return item;
}

void runEditingCommand(GSimpleAction* action, GVariant*, gpointer view) {
  const auto* command = static_cast<const char*>(g_object_get_data(G_OBJECT(action), "redar-command"));
  webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), command);
}

WebKitContextMenuItem* commandItem(WebKitWebView* view, const CommandEntry& entry) {
  GSimpleAction* action = g_simple_action_new(entry.name, nullptr);
  g_object_set_data(G_OBJECT(action), "redar-command", const_cast<char*>(entry.command));
  // Tied to the view: an action that outlives it does nothing.
  g_signal_connect_object(action, "activate", G_CALLBACK(runEditingCommand), view, static_cast<GConnectFlags>(0));
  WebKitContextMenuItem* item = webkit_context_menu_item_new_from_gaction(G_ACTION(action), entry.label, nullptr);
  g_object_unref(action);  // the item holds it
  return item;
}

using Items = std::vector<WebKitContextMenuItem*>;  // floating until a menu takes them

void addEditingItems(WebKitWebView* view, WebKitContextMenu* offered, Items& items) {
  for (const auto& entry : kHistoryEntries) items.push_back(commandItem(view, entry));
  items.push_back(webkit_context_menu_item_new_separator());
  for (const auto& entry : kClipboardEntries) items.push_back(stockItem(offered, entry));
  items.push_back(webkit_context_menu_item_new_separator());
  items.push_back(stockItem(offered, {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Seleziona tutto"}));
}

gboolean onContextMenu(WebKitWebView* view, WebKitContextMenu* offered, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  // WebKit offers an empty menu where the page took the click (and cancelled it): nothing to show.
  if (webkit_context_menu_get_n_items(offered) == 0) return TRUE;
  // The new items are built before WebKit's go: their enabled state comes from those.
  Items items;
  if (webkit_hit_test_result_context_is_editable(hit)) addEditingItems(view, offered, items);
  if (webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view))) {
    if (!items.empty()) items.push_back(webkit_context_menu_item_new_separator());
    items.push_back(webkit_context_menu_item_new_from_stock_action_with_label(
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, "Ispeziona elemento"));
  }
  if (items.empty()) return TRUE;  // no menu at all

  webkit_context_menu_remove_all(offered);
  for (WebKitContextMenuItem* item : items) webkit_context_menu_append(offered, item);
  return FALSE;  // WebKit shows the menu as it now stands
}

}  // namespace

void replaceWebKitContextMenu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
}

}  // namespace redar::rt::gtk
