#pragma once

// The configuration files of config/, compiled into the executable as they stand in the tree,
// and the default window icon (a 256 x 256 RGBA PNG drawn by tools/draw_icon.cpp).

#include <span>
#include <string_view>

namespace nimra::config {

std::string_view app_json();          // identity, windows, build and bundle settings, package
std::string_view policy_json();       // content-security policy and the hosted backend domain
std::string_view updater_json();      // the self-update facility's settings
std::string_view permissions_json();  // which windows may call which framework commands
std::span<const unsigned char> window_icon_png();

}  // namespace nimra::config
