/*
 * Turns the embedded configuration texts into one Context, checking values on the way and stopping
 * at the first malformed one. Small readers each take one key from a parsed JSON object and return
 * either the typed value or an error naming the place and the key. build_context calls them
 * section by section and copies what they return into the context. The caller therefore gets a
 * context that passed every check here, or a message, but no half-filled context. JSON is parsed
 * with exceptions off, so broken text comes back as an ordinary error too.
 */
#include "framework/context.h"

#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <set>

namespace nimra::fw {
namespace {

using nlohmann::json;

// Broken text parses to a discarded value here instead of throwing, so a syntax error and a valid
// top-level list end in the same error. `what` serves only the message.
Result<json> parse_object(std::string_view text, std::string_view what) {
  auto doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return error(fmt::format("{} is not a JSON object", what));
  return doc;
}

// A missing key and a value of another type give the same error. Empty text passes, so a caller
// that needs content has to test for it.
Result<std::string> text_of(const json& obj, const char* key, std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return error(fmt::format("{}: \"{}\" must be text", where, key));
  return it->get<std::string>();
}

Result<bool> flag_of(const json& obj, const char* key, std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return error(fmt::format("{}: \"{}\" must be true or false", where, key));
  return it->get<bool>();
}

// Takes whole numbers and fractions alike, above 0 and up to 100000 inclusive.
Result<double> size_of(const json& obj, const char* key, std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return error(fmt::format("{}: \"{}\" must be a number", where, key));
  const double v = it->get<double>();
  // Written as the negation of the accepted range, so a NaN, for which both comparisons are false,
  // would be refused as well.
  if (!(v > 0 && v <= 100000)) return error(fmt::format("{}: \"{}\" is out of range", where, key));
  return v;
}

// "main-2" passes; "Main", "a.b" and any non-ASCII byte do not.
bool valid_label(std::string_view label) {
  if (label.empty()) return false;
  for (char c : label) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  }
  return true;
}

// The label is read and checked first because every later error names the window by it. All keys
// are required except the minimum size.
Result<WindowConfig> read_window(const json& w) {
  if (!w.is_object()) return error("a window entry is not an object");
  WindowConfig c;
  auto label = text_of(w, "label", "window");
  if (!label) return error(label.error());
  c.label = *label;
  if (!valid_label(c.label)) return error(fmt::format("window label \"{}\" is not a plain lower-case name", c.label));
  const std::string where = "window " + c.label;
  auto url = text_of(w, "url", where);
  auto title = text_of(w, "title", where);
  auto width = size_of(w, "width", where);
  auto height = size_of(w, "height", where);
  // All four are read before any is tested, and none may be dereferenced until its test has
  // passed. With several wrong, the first in this order is reported.
  if (!url) return error(url.error());
  if (!title) return error(title.error());
  if (!width) return error(width.error());
  if (!height) return error(height.error());
  c.url = *url;
  if (c.url.empty() || c.url.front() == '/' || c.url.find("://") != std::string::npos) {
    return error(fmt::format("{}: \"url\" must be a path inside the assets", where));
  }
  c.title = *title;
  c.width = *width;
  c.height = *height;
  // Both or neither: with only one of the two given, size_of fails on the missing one.
  if (w.contains("min_width") || w.contains("min_height")) {
    auto mw = size_of(w, "min_width", where);
    auto mh = size_of(w, "min_height", where);
    if (!mw) return error(mw.error());
    if (!mh) return error(mh.error());
    c.min_size = std::make_pair(*mw, *mh);
  }
  struct FlagField {
    const char* key;
    bool WindowConfig::*field;
  };
  // Each row ties a JSON key to the member it fills, so a further flag needs only a row. Every key
  // listed here becomes mandatory in each window entry.
  static constexpr FlagField kFlags[] = {
      {"centered", &WindowConfig::centered},
      {"resizable", &WindowConfig::resizable},
      {"focused", &WindowConfig::focused},
      {"transparent", &WindowConfig::transparent},
      {"visible", &WindowConfig::visible},
      {"decorations", &WindowConfig::decorations},
      {"always_on_top", &WindowConfig::always_on_top},
      {"skip_taskbar", &WindowConfig::skip_taskbar},
      {"shadow", &WindowConfig::shadow},
  };
  for (const auto& f : kFlags) {
    auto v = flag_of(w, f.key, where);
    if (!v) return error(v.error());
    c.*(f.field) = *v;
  }
  return c;
}

// Takes "0" and "10" but not "01". from_chars accepts no sign or blank for an unsigned type and
// reports a number beyond 64 bits as an error; comparing `ptr` with the end refuses leftovers, as
// in "1a". `out` is written only on success.
bool numeric_identifier(std::string_view s, uint64_t* out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return false;
  if (out) *out = v;
  return true;
}

// Checks one part between dots at a time; a leading, trailing or doubled dot leaves an empty part
// and fails. The zero rule touches only parts made wholly of digits: with it on, "rc.01" fails
// while "rc.0a" passes.
bool dotted_identifiers(std::string_view s, bool no_leading_zeros) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!alnum) return false;
      if (c < '0' || c > '9') all_digits = false;
    }
    if (no_leading_zeros && all_digits && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

// Works from the back: the build is cut off at the first "+", then the prerelease at the first
// "-", which leaves the three numbers. The order matters because a build may hold "-": "1.2.3+a-b"
// has the build "a-b" and no prerelease. "1.2.3-rc.1+5" gives build "5", prerelease "rc.1" and the
// numbers 1, 2, 3.
Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto bad = [&] { return error(fmt::format("\"{}\" is not a semantic version", text)); };
  SemanticVersion v;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!dotted_identifiers(v.build, false)) return bad();
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.prerelease = std::string(rest.substr(dash + 1));
    if (!dotted_identifiers(v.prerelease, true)) return bad();
    rest = rest.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = rest.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return bad();
    if (!numeric_identifier(rest.substr(0, dot), parts[i])) return bad();
    rest = last ? std::string_view{} : rest.substr(dot + 1);
  }
  return v;
}

// The result points into `windows`, so it holds only while that vector is neither changed nor
// destroyed. It is null when no label matches.
const WindowConfig* Context::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

// The fallback is itself JSON text, so a caller can parse the answer whether or not the name was
// found.
std::string Context::plugin_settings_json(std::string_view plugin) const {
  for (const auto& [name, settings] : plugin_settings) {
    if (name == plugin) return settings;
  }
  return "null";
}

Result<Context> build_context(const ContextSources& sources) {
  Context ctx;
  auto app = parse_object(sources.app_json, "config/app.json");
  if (!app) return error(app.error());

  // Identity.
  auto product = text_of(*app, "product_name", "app");
  auto version = text_of(*app, "version", "app");
  auto identifier = text_of(*app, "identifier", "app");
  if (!product) return error(product.error());
  if (!version) return error(version.error());
  if (!identifier) return error(identifier.error());
  auto parsed = parse_semantic_version(*version);
  if (!parsed) return error("invalid version: " + parsed.error());
  // The empty test guards front(). "org.example.app" passes; ".app" and "a/b" do not.
  if (identifier->empty() || identifier->find('/') != std::string::npos || identifier->front() == '.') {
    return error(fmt::format("invalid application identifier \"{}\"", *identifier));
  }
  ctx.product_name = *product;
  ctx.version_text = *version;
  ctx.version = std::move(*parsed);
  ctx.identifier = *identifier;

  // Windows, in the configured order.
  auto windows = app->find("windows");
  if (windows == app->end() || !windows->is_array()) return error("app: \"windows\" must be a list");
  std::set<std::string> labels;
  for (const auto& w : *windows) {
    auto window = read_window(w);
    if (!window) return error(window.error());
    // insert() reports false for a label already in the set. Labels must be unique because
    // Context::window returns the first match, which would leave a second window of that name out
    // of reach.
    if (!labels.insert(window->label).second)
      return error(fmt::format("window \"{}\" is declared twice", window->label));
    ctx.windows.push_back(std::move(*window));
  }

  // Policy.
  auto policy = parse_object(sources.policy_json, "config/policy.json");
  if (!policy) return error(policy.error());
  auto csp = text_of(*policy, "content_security_policy", "policy");
  auto domain = text_of(*policy, "hosted_domain", "policy");
  if (!csp) return error(csp.error());
  if (!domain) return error(domain.error());
  ctx.content_security_policy = *csp;
  ctx.hosted_domain = *domain;

  // Build settings and bundle icons.
  if (auto build = app->find("build"); build != app->end() && build->is_object()) {
    // Without a "build" object both fields stay empty; once there is one, both keys are required.
    auto dist = text_of(*build, "frontend_dist", "build");
    auto dev = text_of(*build, "dev_url", "build");
    if (!dist) return error(dist.error());
    if (!dev) return error(dev.error());
    ctx.frontend_dist = *dist;
    ctx.dev_url = *dev;
  }
  if (auto bundle = app->find("bundle"); bundle != app->end() && bundle->is_object()) {
    if (auto icons = bundle->find("icons"); icons != bundle->end() && icons->is_array()) {
      for (const auto& icon : *icons) {
        // The icon list may be missing, but one entry that is not text fails the whole context.
        if (!icon.is_string()) return error("bundle: \"icons\" holds a value that is not text");
        ctx.bundle_icons.push_back(icon.get<std::string>());
      }
    }
  }

  // Self-update settings: exactly the endpoint list and the public key, in that order.
  auto updater = json::parse(sources.updater_json, nullptr, false);
  if (updater.is_discarded() || !updater.is_object()) return error("config/updater.json is not a JSON object");
  auto endpoints = updater.find("endpoints");
  if (endpoints == updater.end() || !endpoints->is_array() || endpoints->empty()) {
    return error("updater: \"endpoints\" must be a list with an address");
  }
  for (const auto& e : *endpoints) {
    if (!e.is_string() || !e.get<std::string>().starts_with("https://")) {
      return error("updater: every endpoint must be an https address");
    }
  }
  auto pubkey = text_of(updater, "pubkey", "updater");
  if (!pubkey) return error(pubkey.error());
  // An ordered object writes its keys as inserted, where the plain json type would sort them.
  // Other keys of the updater file are not passed on.
  nlohmann::ordered_json settings;
  settings["endpoints"] = *endpoints;
  settings["pubkey"] = *pubkey;
  ctx.plugin_settings.emplace_back("updater", settings.dump());

  // Package information.
  auto package = app->find("package");
  // Required, unlike the build and bundle sections.
  if (package == app->end() || !package->is_object()) return error("app: \"package\" must be an object");
  auto pname = text_of(*package, "name", "package");
  auto pversion = text_of(*package, "version", "package");
  auto authors = text_of(*package, "authors", "package");
  auto description = text_of(*package, "description", "package");
  if (!pname) return error(pname.error());
  if (!pversion) return error(pversion.error());
  if (!authors) return error(authors.error());
  if (!description) return error(description.error());
  // Parsed only as a check; the package keeps its version as text.
  if (auto pv = parse_semantic_version(*pversion); !pv) return error("invalid package version: " + pv.error());
  ctx.package = {*pname, *pversion, *authors, *description};

  // Default window icon.
  ctx.window_icon_png = sources.window_icon_png;

  // Permission table.
  auto permissions = PermissionTable::parse(sources.permissions_json);
  if (!permissions) return error("invalid permission table: " + permissions.error());
  ctx.permissions = std::move(*permissions);

  // Only a view is copied, as with the window icon, so the bytes behind both must outlive the
  // context.
  ctx.assets = sources.assets;
  return ctx;
}

}  // namespace nimra::fw
