#pragma once

// What the updater is told by the configuration (config/updater.json, handed over by the
// framework as the facility's settings): where the release manifest lives and the key that
// every update must be signed with.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace nimra::updater {

struct UpdaterSettings {
  std::vector<std::string> endpoints;        // https addresses of latest.json, tried in order
  std::string pubkey;                        // base64 of the minisign public key file
  std::optional<std::string> extra_ca_file;  // test builds only: one more trusted authority (PEM)
};

// Reads {"endpoints": ["https://..."], "pubkey": "..."}.
Result<UpdaterSettings> parse_settings(std::string_view json_text);

// The settings in effect. The test build lets the environment replace the endpoint
// (NIMRA_TEST_UPDATER_ENDPOINT) and the key (NIMRA_TEST_UPDATER_PUBKEY) and add a trusted
// authority (NIMRA_TEST_UPDATER_CA, a PEM file). Every other build ignores those variables, so
// an installed shell trusts only its own key and the system's authorities.
using EnvLookup = std::function<const char*(const char*)>;
UpdaterSettings effective_settings(UpdaterSettings configured, bool test_build, const EnvLookup& env);

}  // namespace nimra::updater
