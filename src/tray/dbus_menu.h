#pragma once

// The tray menu as the com.canonical.dbusmenu interface lays it out: item 0 is the root,
// entry i of the menu is item i + 1. The menu never changes, so its revision stays 1.

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tray/tray_menu.h"

namespace nimra::tray {

inline constexpr uint32_t kMenuRevision = 1;

// The menu entry behind an item id; none for the root and for unknown ids.
std::optional<size_t> entry_index(const std::vector<MenuEntry>& entries, int32_t id);
bool is_menu_item(const std::vector<MenuEntry>& entries, int32_t id);

// The a{sv} properties of one item, limited to `names` when it is not empty. New floating
// reference.
GVariant* dbus_menu_properties(const std::vector<MenuEntry>& entries, int32_t id, const std::set<std::string>& names);

// The (ia{sv}av) layout below `parent` to `depth` levels (-1: all). New floating reference;
// nullptr for an unknown parent.
GVariant* dbus_menu_layout(const std::vector<MenuEntry>& entries, int32_t parent, int32_t depth,
                           const std::set<std::string>& names);

}  // namespace nimra::tray
