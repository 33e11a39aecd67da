/*
 * Tests how update settings are read from JSON and when environment variables may replace them.
 * The first test reads the project's real configuration file and follows its key through decoding,
 * so a broken release configuration fails here. The others use literal settings and a made-up
 * environment lookup, so they do not depend on the machine they run on.
 */
#include "framework/updater/updater_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/updater/minisign.h"
#include "updater_test_support.h"

namespace nimra::updater {
namespace {

TEST(UpdaterSettings, TheReleaseSettingsInConfigAreUsable) {
  // read_text answers an empty string for a file it cannot open, and parse_settings refuses that,
  // so a wrong path stops the test at the next line.
  auto settings = parse_settings(test::read_text(NIMRA_UPDATER_JSON));
  ASSERT_TRUE(settings.ok()) << settings.error();
  ASSERT_EQ(settings->endpoints.size(), 1u);
  EXPECT_TRUE(settings->endpoints[0].starts_with("https://"));
  EXPECT_TRUE(settings->endpoints[0].ends_with("/releases/latest/download/latest.json"));
  // The release key: base64 of a minisign public key file whose comment names its id.
  EXPECT_EQ(settings->pubkey.size(), 152u);
  auto key = parse_public_key_setting(settings->pubkey);
  ASSERT_TRUE(key.ok()) << key.error();
  auto text = decode_base64(settings->pubkey);
  ASSERT_TRUE(text.ok());
  // A result of 0 from rfind with start 0 means "begins with". The id comes from the decoded key
  // itself, so the comment line and the key must belong together.
  EXPECT_EQ(text->rfind("untrusted comment: minisign public key " + key_id_text(key->key_id) + "\n", 0), 0u) << *text;
}

TEST(UpdaterSettings, RefusesSettingsItCannotUse) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "not a JSON object"},
      {"null", "not a JSON object"},
      {R"({"pubkey": "x"})", "name no endpoint"},
      {R"({"endpoints": [], "pubkey": "x"})", "name no endpoint"},
      {R"({"endpoints": "https://h/latest.json", "pubkey": "x"})", "name no endpoint"},
      {R"({"endpoints": ["http://h/latest.json"], "pubkey": "x"})", "must be an https address"},
      {R"({"endpoints": [7], "pubkey": "x"})", "must be an https address"},
      {R"({"endpoints": ["https://h/latest.json"]})", "no public key"},
      {R"({"endpoints": ["https://h/latest.json"], "pubkey": null})", "no public key"},
  };
  for (const auto& [text, why] : cases) {
    auto r = parse_settings(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.error().find(why), std::string::npos) << text << ": " << r.error();
  }
  // The order of the endpoints must survive parsing, because the plugin tries them one after
  // another.
  auto two = parse_settings(R"({"endpoints": ["https://a/latest.json", "https://b/latest.json"], "pubkey": ""})");
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->endpoints, (std::vector<std::string>{"https://a/latest.json", "https://b/latest.json"}));
}

TEST(UpdaterSettings, OnlyTheTestBuildListensToTheEnvironment) {
  const UpdaterSettings configured{{"https://release.test/latest.json"}, "cmVsZWFzZQ==", std::nullopt};
  // Takes the place of the process environment. It answers null for unknown names, and its
  // pointers stay valid because they point to string literals.
  const auto env = [](const char* name) -> const char* {
    const std::string n = name;
    if (n == "NIMRA_TEST_UPDATER_ENDPOINT") return "https://127.0.0.1:9/latest.json";
    if (n == "NIMRA_TEST_UPDATER_PUBKEY") return "dGVzdA==";
    if (n == "NIMRA_TEST_UPDATER_CA") return "/tmp/test-ca.pem";
    return nullptr;
  };
  // All three variables are set here, yet with the flag false none of them may have an effect.
  const auto shipped = effective_settings(configured, false, env);
  EXPECT_EQ(shipped.endpoints, configured.endpoints);
  EXPECT_EQ(shipped.pubkey, configured.pubkey);
  EXPECT_FALSE(shipped.extra_ca_file.has_value());

  const auto testing = effective_settings(configured, true, env);
  EXPECT_EQ(testing.endpoints, std::vector<std::string>{"https://127.0.0.1:9/latest.json"});
  EXPECT_EQ(testing.pubkey, "dGVzdA==");
  EXPECT_EQ(testing.extra_ca_file, "/tmp/test-ca.pem");

  // This lookup answers a non-null but empty string for every name. Such a value must count as
  // unset, even with the flag true.
  const auto unset = effective_settings(configured, true, [](const char*) -> const char* { return ""; });
  EXPECT_EQ(unset.endpoints, configured.endpoints);
  EXPECT_EQ(unset.pubkey, configured.pubkey);
  EXPECT_FALSE(unset.extra_ca_file.has_value());
}

}  // namespace
}  // namespace nimra::updater
