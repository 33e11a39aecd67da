/*
 * Turns the flat list of menu entries into the GVariant values a menu host asks for. Items are
 * addressed by id, and entry_index is the one place that translates an id back to a list position.
 * dbus_menu_layout wraps the dictionary from dbus_menu_properties and, for the root, nests one
 * such layout per entry.
 */
#include "tray/dbus_menu.h"

namespace nimra::tray {
namespace {

void add(GVariantBuilder* builder, const std::set<std::string>& names, const char* name, GVariant* value) {
  if (names.empty() || names.count(name)) {
    g_variant_builder_add(builder, "{sv}", name, value);
  } else {
    // The value arrives floating, so sinking and then dropping that reference frees a property
    // nobody asked for.
    g_variant_unref(g_variant_ref_sink(value));
  }
}

}  // namespace

std::optional<size_t> entry_index(const std::vector<MenuEntry>& entries, int32_t id) {
  // Without the lower bound, id 0 would pass the size test and wrap to a huge index. With three
  // entries, id 3 gives index 2 and id 4 gives none.
  if (id < 1 || static_cast<size_t>(id) > entries.size()) return std::nullopt;
  return static_cast<size_t>(id - 1);
}

bool is_menu_item(const std::vector<MenuEntry>& entries, int32_t id) {
  return id == 0 || entry_index(entries, id);
}

// An unknown id gives an empty dictionary, not nullptr, so callers have to check is_menu_item
// themselves.
GVariant* dbus_menu_properties(const std::vector<MenuEntry>& entries, int32_t id, const std::set<std::string>& names) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    add(&builder, names, "children-display", g_variant_new_string("submenu"));
  } else if (auto index = entry_index(entries, id)) {
    const MenuEntry& entry = entries[*index];
    if (entry.separator) {
      add(&builder, names, "type", g_variant_new_string("separator"));
    } else {
      add(&builder, names, "type", g_variant_new_string("standard"));
      add(&builder, names, "label", g_variant_new_string(entry.text.c_str()));
    }
    add(&builder, names, "enabled", g_variant_new_boolean(TRUE));
    add(&builder, names, "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&builder);
}

GVariant* dbus_menu_layout(const std::vector<MenuEntry>& entries, int32_t parent, int32_t depth,
                           const std::set<std::string>& names) {
  if (!is_menu_item(entries, parent)) return nullptr;
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (parent == 0 && depth != 0) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const int32_t id = static_cast<int32_t>(i + 1);
      // A negative depth stays -1 and so never runs out, while depth 1 lists the entries with
      // depth 0.
      g_variant_builder_add(&children, "v", dbus_menu_layout(entries, id, depth < 0 ? -1 : depth - 1, names));
    }
  }
  return g_variant_new("(i@a{sv}av)", parent, dbus_menu_properties(entries, parent, names), &children);
}

}  // namespace nimra::tray
