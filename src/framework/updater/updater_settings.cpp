#include "framework/updater/updater_settings.h"

#include "framework/updater/updater_config.h"

namespace nimra::updater {

UpdaterSettings compiled_settings() {
  UpdaterSettings settings;
  for (const char* endpoint : config::kEndpoints) settings.endpoints.emplace_back(endpoint);
  settings.pubkey = config::kPublicKey;
  return settings;
}

bool is_test_build() {
  return config::kTestBuild;
}

UpdaterSettings effective_settings(const EnvLookup& env) {
  UpdaterSettings settings = compiled_settings();
  if (!config::kTestBuild) return settings;
  const auto value = [&](const char* name) -> std::optional<std::string> {
    const char* v = env(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  };
  if (auto endpoint = value("NIMRA_TEST_UPDATER_ENDPOINT")) settings.endpoints = {*endpoint};
  if (auto key = value("NIMRA_TEST_UPDATER_PUBKEY")) settings.pubkey = *key;
  settings.extra_ca_file = value("NIMRA_TEST_UPDATER_CA");
  return settings;
}

}  // namespace nimra::updater
