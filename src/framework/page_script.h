#pragma once

// The bridge script injected into each window's own pages, filled in for that window.

#include <string>
#include <string_view>

namespace nimra::fw {

// The name of the script message handler the bridge posts to.
inline constexpr const char kBridgeHandler[] = "nimra";

// The bridge for the window `label`: its label, the launch's invoke key, and the key the
// shell's deliveries carry. The values are embedded as JSON string literals.
std::string page_script(std::string_view label, std::string_view invoke_key, std::string_view delivery_key);

// The fixed function body that delivers one event or channel message to a page; the values
// travel as the function's arguments k, kind, target and p.
inline constexpr const char kDeliverBody[] = "return __NIMRA_DELIVER__(k, kind, target, p);";

}  // namespace nimra::fw
