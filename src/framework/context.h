#pragma once

// The compiled-in context: everything the framework needs to open the application, read from
// the configuration files once at start (on a thread of its own, see context_thread.h) and
// read-only afterwards.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "framework/app.h"
#include "framework/embedded_assets.h"
#include "framework/permissions.h"

namespace nimra::fw {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string prerelease;  // after "-", without it
  std::string build;       // after "+", without it
};

// Strict semantic version: MAJOR.MINOR.PATCH[-pre][+build], no leading zeros, no blanks.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// The predeclared windows are described in the framework's own window terms (sizes in
// logical pixels, no position: the window system places them).
using WindowConfig = WindowSpec;

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
};

struct Context {
  std::string product_name;
  std::string version_text;
  SemanticVersion version;
  std::string identifier;
  std::vector<WindowConfig> windows;  // in the configured order
  std::string content_security_policy;
  std::string hosted_domain;
  std::string frontend_dist;
  std::string dev_url;
  std::vector<std::string> bundle_icons;
  // Facility settings by facility name, as compact JSON objects ("updater" only).
  std::vector<std::pair<std::string, std::string>> plugin_settings;
  PackageInfo package;
  std::span<const unsigned char> window_icon_png;
  PermissionTable permissions;
  std::span<const EmbeddedAsset> assets;

  const WindowConfig* window(std::string_view label) const;
  std::string plugin_settings_json(std::string_view plugin) const;  // "null" when none
};

struct ContextSources {
  std::string_view app_json;
  std::string_view policy_json;
  std::string_view updater_json;
  std::string_view permissions_json;
  std::span<const unsigned char> window_icon_png;
  std::span<const EmbeddedAsset> assets;
};

// Builds the context in the fixed order: identity, windows, policy, build settings, bundle
// icons, self-update settings, package, icon, permissions. Any malformed value is an error.
Result<Context> build_context(const ContextSources& sources);

}  // namespace nimra::fw
