/*
 * Turns JSON text into updater settings, stopping at the first fault, and separately overlays
 * environment values on settings for a test build.
 */
#include "framework/updater/updater_settings.h"

#include <nlohmann/json.hpp>

#include "framework/updater/manifest.h"

namespace nimra::updater {

Result<UpdaterSettings> parse_settings(std::string_view json_text) {
  // With exceptions switched off, malformed text yields a discarded value, which the next check
  // turns into an error.
  const auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return error("the update settings are not a JSON object");
  UpdaterSettings settings;
  const auto endpoints = doc.find("endpoints");
  if (endpoints == doc.end() || !endpoints->is_array() || endpoints->empty()) {
    return error("the update settings name no endpoint");
  }
  for (const auto& e : *endpoints) {
    // One bad entry rejects the whole list; the type test comes first because get would throw on a
    // non-string.
    if (!e.is_string() || !is_https_url(e.get<std::string>())) {
      return error("every update endpoint must be an https address");
    }
    settings.endpoints.push_back(e.get<std::string>());
  }
  const auto pubkey = doc.find("pubkey");
  if (pubkey == doc.end() || !pubkey->is_string()) return error("the update settings have no public key");
  settings.pubkey = pubkey->get<std::string>();
  return settings;
}

UpdaterSettings effective_settings(UpdaterSettings settings, bool test_build, const EnvLookup& env) {
  if (!test_build) return settings;
  const auto value = [&](const char* name) -> std::optional<std::string> {
    const char* v = env(name);
    // A variable set to empty text counts as unset.
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  };
  // Replaces the whole list: three configured endpoints become this one.
  if (auto endpoint = value("NIMRA_TEST_UPDATER_ENDPOINT")) settings.endpoints = {*endpoint};
  if (auto key = value("NIMRA_TEST_UPDATER_PUBKEY")) settings.pubkey = *key;
  // Assigned unconditionally, so an unset variable clears the field.
  settings.extra_ca_file = value("NIMRA_TEST_UPDATER_CA");
  return settings;
}

}  // namespace nimra::updater
