#pragma once

// minisign signatures, checked with libsodium. A signature file has four lines:
//
//   untrusted comment: <free text, not covered by any signature>
//   base64(<2-byte algorithm> <8-byte key id> <64-byte Ed25519 signature>)
//   trusted comment: <text>
//   base64(<64-byte Ed25519 signature of the signature bytes followed by the trusted comment>)
//
// The algorithm "ED" signs the BLAKE2b-512 hash of the file (prehashed, minisign's default);
// "Ed" signs the file itself (the legacy form). A public key file has a comment line and
// base64("Ed" <8-byte key id> <32-byte Ed25519 public key>).

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nimra::updater {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  enum class Algorithm { Legacy, Prehashed };
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: the little-endian number in upper-case hex, without
// leading zeros.
std::string key_id_text(const KeyId& id);

// Standard base64 with padding; surrounding blanks and line ends are ignored.
Result<std::string> decode_base64(std::string_view text);

// The configured key: base64 of the whole public key file (comment line and key line).
Result<PublicKey> parse_public_key_setting(std::string_view setting);
// The text of a public key file, or its key line alone.
Result<PublicKey> parse_public_key(std::string_view text);
// The text of a signature file.
Result<Signature> parse_signature(std::string_view text);

// The signature names the key's id: a signature by another key fails before any download.
Result<void> check_key_id(const PublicKey& key, const Signature& signature);

// Checks a whole message held in memory.
Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const uint8_t> message);

// Checks the file behind `fd` from its start (the descriptor's offset is not used). The
// prehashed form streams it; the legacy form maps it, so its size is bounded only by memory.
Result<void> verify_file(const PublicKey& key, const Signature& signature, int fd);

}  // namespace nimra::updater
