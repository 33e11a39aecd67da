#pragma once

// The release manifest, latest.json at the update endpoint:
//
//   {
//     "version": "0.2.0",
//     "notes": "What changed",
//     "pub_date": "2025-03-01T12:00:00Z",
//     "platforms": {
//       "linux-x86_64": { "url": "https://.../nimra-0.2.0-linux-x86_64.tar.gz",
//                         "signature": "<base64 of the .minisig file's text>" }
//     }
//   }
//
// README.md ("Release manifest") is the reference for release authors.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "framework/updater/semver.h"

namespace nimra::updater {

struct PlatformRelease {
  std::string url;        // https only
  std::string signature;  // the signature file's text, decoded from base64; empty when absent
};

struct ReleaseManifest {
  Version version;
  std::string notes;
  std::optional<std::string> pub_date;  // RFC 3339, as written
  std::map<std::string, PlatformRelease, std::less<>> platforms;
};

// The key of this build in "platforms": "linux-" and the machine ("linux-x86_64").
std::string_view current_target();

// Parses and checks the manifest text. Every platform entry must be well formed (an https url;
// a signature, when present, in base64) so that a broken manifest shows up whichever target reads it.
Result<ReleaseManifest> parse_manifest(std::string_view text);

// "2025-03-01T12:00:00Z", "2025-03-01T12:00:00.5+01:00" (a blank or lower-case "t"/"z" as RFC 3339 allows).
bool is_rfc3339(std::string_view text);

// True for an absolute https URL with a host.
bool is_https_url(std::string_view url);

}  // namespace nimra::updater
