/*
 * Builds D-Bus layouts from tray_menu() and compares them as printed GVariant text, then checks
 * the lookup from id to entry. Ids are positions counted from 1, separators included, and 0 is the
 * root.
 */
#include "tray/dbus_menu.h"

#include <gtest/gtest.h>

#include <string>

#include "tray/gvariant_ptr.h"

namespace nimra::tray {
namespace {

// g_variant_ref_sink turns a floating result into a reference that owned can hold. A null layout
// becomes "(null)", so a missing one can be compared as text too.
std::string printed(GVariant* v) {
  if (!v) return "(null)";
  VariantPtr owned(g_variant_ref_sink(v));
  gchar* text = g_variant_print(owned.get(), FALSE);
  std::string s(text);
  g_free(text);
  return s;
}

TEST(DbusMenu, FullLayoutListsTheNineEntriesUnderTheRoot) {
  const std::string layout = printed(dbus_menu_layout(tray_menu(), 0, -1, {}));
  // Printing runs without type annotations, but GVariant annotates inside a variant regardless. An
  // entry's empty child list therefore reads @av [], while the outermost one reads plain [].
  auto item = [](int id, const std::string& label) {
    return "<(" + std::to_string(id) + ", {'type': <'standard'>, 'label': <'" + label +
           "'>, 'enabled': <true>, 'visible': <true>}, @av [])>";
  };
  auto separator = [](int id) {
    return "<(" + std::to_string(id) + ", {'type': <'separator'>, 'enabled': <true>, 'visible': <true>}, @av [])>";
  };
  EXPECT_EQ(layout, "(0, {'children-display': <'submenu'>}, [" + item(1, "Open Nimra") + ", " +
                        item(2, "Quick ask panel") + ", " + item(3, "Dashboard") + ", " +
                        item(4, "Select screen region") + ", " + item(5, "Always-on dot") + ", " + separator(6) + ", " +
                        item(7, "STOP Nimra") + ", " + separator(8) + ", " + item(9, "Quit Nimra") + "])");
}

TEST(DbusMenu, DepthAndPropertyNamesLimitTheAnswer) {
  EXPECT_EQ(printed(dbus_menu_layout(tray_menu(), 0, 0, {})), "(0, {'children-display': <'submenu'>}, [])");
  const std::string labels = printed(dbus_menu_layout(tray_menu(), 0, 1, {"label"}));
  EXPECT_NE(labels.find("<(1, {'label': <'Open Nimra'>}, @av [])>"), std::string::npos) << labels;
  // Entry 6 is a separator and has no label, so the name filter leaves it an empty dictionary
  // instead of dropping the entry.
  EXPECT_NE(labels.find("<(6, @a{sv} {}, @av [])>"), std::string::npos) << labels;
  EXPECT_EQ(labels.find("enabled"), std::string::npos) << labels;
  EXPECT_EQ(printed(dbus_menu_layout(tray_menu(), 7, -1, {"label"})), "(7, {'label': <'STOP Nimra'>}, [])");
}

TEST(DbusMenu, UnknownIdsHaveNoLayoutAndNoEntry) {
  const auto menu = tray_menu();
  EXPECT_EQ(printed(dbus_menu_layout(menu, 10, -1, {})), "(null)");
  EXPECT_EQ(printed(dbus_menu_layout(menu, -1, -1, {})), "(null)");
  EXPECT_FALSE(entry_index(menu, 0));
  // Id 9 is the last entry, at index 9 - 1 = 8. Id 0 is the root and so has no index.
  EXPECT_EQ(entry_index(menu, 9), 8u);
  EXPECT_FALSE(is_menu_item(menu, 10));
}

}  // namespace
}  // namespace nimra::tray
