/*
 * Checks the application context that build_context makes from the texts and icon compiled into
 * the program. The first tests build it from the real sources and compare identity, windows,
 * policy, updater settings and icon with the expected values, so a change to the configuration has
 * to be made here too. The later ones alter one source at a time and expect the build to fail with
 * an error that names the cause. The version parser that the build's strictness rests on is tested
 * by itself at the end.
 */
#include "framework/context.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "config/compiled.h"

namespace nimra::fw {
namespace {

// Filled by position, so the order must follow the fields of ContextSources. Each call returns a
// new set, which lets a test replace one source without touching the others.
ContextSources compiled_in() {
  return {config::app_json(),         config::policy_json(),     config::updater_json(),
          config::permissions_json(), config::window_icon_png(), {}};
}

Context real_context() {
  auto ctx = build_context(compiled_in());
  // ASSERT cannot be used in a function that returns a value, so EXPECT records the cause of a
  // failed build.
  EXPECT_TRUE(ctx.ok()) << ctx.error();
  return std::move(*ctx);
}

TEST(Context, IdentityVersionAndPackage) {
  const auto ctx = real_context();
  EXPECT_EQ(ctx.product_name, "Nimra");
  EXPECT_EQ(ctx.version_text, "0.1.0");
  EXPECT_EQ(ctx.version.major, 0u);
  EXPECT_EQ(ctx.version.minor, 1u);
  EXPECT_EQ(ctx.version.patch, 0u);
  EXPECT_EQ(ctx.identifier, "com.nimra.desktop");
  EXPECT_EQ(ctx.package.name, "Nimra");
  EXPECT_EQ(ctx.package.version, "0.1.0");
  EXPECT_EQ(ctx.package.authors, "Nimra authors");
  EXPECT_EQ(ctx.package.description, "Nimra \u2014 always-on personal AI operating layer (desktop shell)");
  EXPECT_EQ(ctx.frontend_dist, "../dist");
  EXPECT_EQ(ctx.dev_url, "http://127.0.0.1:1420/");
  EXPECT_EQ(ctx.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                        "icons/icon.png", "icons/icon.ico"}));
}

TEST(Context, TheFourWindowsWithEveryPropertyInOrder) {
  // Rows are filled by position and the nine flags look alike, so keep this order in step with the
  // rows. The dot's flags, for one, say transparent, on top and absent from the taskbar, and no to
  // the rest.
  struct Row {
    const char* label;
    const char* url;
    double w, h;
    std::optional<std::pair<double, double>> min;
    bool centered, resizable, focused, transparent, visible, decorations, on_top, skip_taskbar, shadow;
  };
  const Row rows[] = {
      {"chat", "index.html#/chat", 1080, 740, std::make_pair(760.0, 520.0), true, true, true, false, true, true, false,
       false, true},
      {"dot", "index.html#/dot", 72, 72, std::nullopt, false, false, false, true, false, false, true, true, false},
      {"panel", "index.html#/panel", 430, 620, std::make_pair(360.0, 320.0), false, true, true, true, false, false,
       true, true, true},
      {"dashboard", "index.html#/dashboard", 1180, 780, std::make_pair(900.0, 600.0), false, true, true, false, false,
       true, false, false, true},
  };
  const auto ctx = real_context();
  // Has to stop the test on a mismatch, since the loop indexes four windows.
  ASSERT_EQ(ctx.windows.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const auto& w = ctx.windows[i];
    const auto& r = rows[i];
    // Adds the window's label to each failure in this turn of the loop.
    SCOPED_TRACE(r.label);
    EXPECT_EQ(w.label, r.label);
    EXPECT_EQ(w.url, r.url);
    EXPECT_EQ(w.title, "Nimra");
    EXPECT_EQ(w.width, r.w);
    EXPECT_EQ(w.height, r.h);
    // Compares optionals: nullopt matches only a window without a minimum size, not one of zero by
    // zero.
    EXPECT_EQ(w.min_size, r.min);
    EXPECT_EQ(w.centered, r.centered);
    EXPECT_EQ(w.resizable, r.resizable);
    EXPECT_EQ(w.focused, r.focused);
    EXPECT_EQ(w.transparent, r.transparent);
    EXPECT_EQ(w.visible, r.visible);
    EXPECT_EQ(w.decorations, r.decorations);
    EXPECT_EQ(w.always_on_top, r.on_top);
    EXPECT_EQ(w.skip_taskbar, r.skip_taskbar);
    EXPECT_EQ(w.shadow, r.shadow);
    // The window system places the predeclared windows.
    EXPECT_FALSE(w.position.has_value());
    EXPECT_FALSE(w.physical_size.has_value());
  }
  EXPECT_EQ(ctx.window("overlay"), nullptr);  // made at run time, not configured
}

TEST(Context, ThePolicyIsExactlyTheCompiledInText) {
  const auto ctx = real_context();
  EXPECT_EQ(ctx.hosted_domain, "hf.space");
  // Compared as one whole string, so an added source or even a changed space fails.
  EXPECT_EQ(ctx.content_security_policy,
            "default-src 'self'; connect-src 'self' http://127.0.0.1:8756 http://localhost:8756 "
            "ws://127.0.0.1:8756 ws://localhost:8756 https://*.hf.space wss://*.hf.space; "
            "img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'");
}

TEST(Context, UpdaterSettingsAreTheEndpointListAndTheKeyInThatOrder) {
  const auto ctx = real_context();
  ASSERT_EQ(ctx.plugin_settings.size(), 1u);
  EXPECT_EQ(ctx.plugin_settings[0].first, "updater");
  // ordered_json keeps the members as written; the plain json type would sort them by key and hide
  // their real order.
  const auto settings = nlohmann::ordered_json::parse(ctx.plugin_settings_json("updater"));
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_EQ(settings.begin().key(), "endpoints");
  EXPECT_EQ(std::next(settings.begin()).key(), "pubkey");
  ASSERT_EQ(settings["endpoints"].size(), 1u);
  const auto endpoint = settings["endpoints"][0].get<std::string>();
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/releases/latest/download/latest.json"));
  // A plugin without settings gives the JSON text null, not an error.
  EXPECT_EQ(ctx.plugin_settings_json("opener"), "null");
}

TEST(Context, TheIconIsA256PixelRgbaPng) {
  const auto ctx = real_context();
  const auto png = ctx.window_icon_png;
  // 33 bytes are the 8 of the signature and the 25 of the IHDR chunk, so the offsets read below
  // are within the data.
  ASSERT_GT(png.size(), 33u);
  const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  // PNG stores numbers with the highest byte first: 00 00 01 00 gives 256. The width is at 16,
  // after the signature and the chunk's 4-byte length and 4-byte type.
  auto be32 = [&](size_t at) { return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3]; };
  EXPECT_EQ(be32(16), 256);  // IHDR width
  EXPECT_EQ(be32(20), 256);  // IHDR height
  EXPECT_EQ(png[24], 8);     // bits per channel
  EXPECT_EQ(png[25], 6);     // RGBA
}

// Replaces the first match only. A text that is not found fails the test, so a case cannot go on
// unnoticed with an unaltered configuration once the JSON is reworded or laid out differently.
std::string app_json_with(const std::string& from, const std::string& to) {
  std::string text(config::app_json());
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // replace would throw out_of_range if given npos.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Context, AMalformedCompiledInValueFailsTheBuild) {
  struct Case {
    std::string app_json;
    const char* cause;
  };
  // The version text occurs more than once: the short pattern hits the application's version,
  // while the package's is reached by including the "authors" line that follows it. That pattern
  // depends on the exact line break and indent of the JSON. Renaming "dot" to "chat" collides with
  // the first window, and removing "centered" shows that a window's flags have no silent default.
  const Case cases[] = {
      {app_json_with("\"version\": \"0.1.0\"", "\"version\": \"0.1\""), "invalid version"},
      {app_json_with("\"version\": \"0.1.0\"", "\"version\": \"v0.1.0\""), "invalid version"},
      {app_json_with("\"version\": \"0.1.0\"", "\"version\": 1"), "\"version\" must be text"},
      {app_json_with("\"label\": \"dot\"", "\"label\": \"chat\""), "declared twice"},
      {app_json_with("\"label\": \"dot\"", "\"label\": \"Dot\""), "not a plain lower-case name"},
      {app_json_with("\"width\": 72", "\"width\": -72"), "out of range"},
      {app_json_with("\"url\": \"index.html#/dot\"", "\"url\": \"https://example.com/\""), "inside the assets"},
      {app_json_with("\"centered\": false, \"resizable\": false", "\"resizable\": false"), "\"centered\""},
      {app_json_with("\"version\": \"0.1.0\",\n    \"authors\"", "\"version\": \"zero\",\n    \"authors\""),
       "invalid package version"},
      {"{", "not a JSON object"},
  };
  for (const auto& c : cases) {
    auto sources = compiled_in();
    sources.app_json = c.app_json;
    auto ctx = build_context(sources);
    ASSERT_FALSE(ctx.ok()) << c.cause;
    // Looks for a part of the message only, so the text around the cause may change.
    EXPECT_NE(ctx.error().find(c.cause), std::string::npos) << ctx.error();
  }
  auto sources = compiled_in();
  // The braces in the window pattern are what the table refuses, and one bad pattern fails the
  // whole build rather than dropping that grant.
  sources.permissions_json = R"({"grants": [{"command": "plugin:event|listen", "grants": [{"windows": ["c{h}"]}]}]})";
  auto ctx = build_context(sources);
  ASSERT_FALSE(ctx.ok());
  EXPECT_NE(ctx.error().find("invalid permission table"), std::string::npos) << ctx.error();
  sources = compiled_in();
  // Updater settings are also checked while the context is built, not first when an update is
  // looked for.
  sources.updater_json = R"({"endpoints": ["http://example.com/latest.json"], "pubkey": ""})";
  EXPECT_FALSE(build_context(sources).ok());
}

TEST(SemanticVersion, StrictForm) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The refusals worth knowing: a leading zero counts as malformed in the three numbers and in a
  // numeric prerelease part (1.2.3-01), though a lone 0 is fine, as in 1.0.0-0.3.7. A "-" or "+"
  // needs something after it, spaces are not trimmed, and a number too large for 64 bits is
  // refused rather than wrapped.
  const Case cases[] = {
      {"0.1.0", true},
      {"1.2.3", true},
      {"10.20.30", true},
      {"1.0.0-alpha", true},
      {"1.0.0-alpha.1", true},
      {"1.0.0-0.3.7", true},
      {"1.0.0+build.5", true},
      {"1.0.0-rc.1+b.2", true},
      {"", false},
      {"1", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"v1.2.3", false},
      {" 1.2.3", false},
      {"1.2.3 ", false},
      {"1.2.3-", false},
      {"1.2.3-01", false},
      {"1.2.3+", false},
      {"1.2.3-a..b", false},
      {"1..3", false},
      {"a.b.c", false},
      {"1.2.-3", false},
      {"99999999999999999999.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semantic_version(c.text).ok(), c.ok) << "\"" << c.text << "\"";
  auto v = parse_semantic_version("1.0.0-rc.1+b.2");
  ASSERT_TRUE(v.ok());
  // Both parts are stored without their leading "-" or "+".
  EXPECT_EQ(v->prerelease, "rc.1");
  EXPECT_EQ(v->build, "b.2");
}

}  // namespace
}  // namespace nimra::fw
