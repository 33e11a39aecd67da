/*
 * Reads minisign public keys and signature files and checks Ed25519 signatures with libsodium.
 * Text passes through decode_base64 and a fixed-length decode into PublicKey and Signature. verify
 * and verify_file then refuse a signature with another key id, reduce the content to its
 * BLAKE2b-512 hash unless the signature is the legacy kind, and hand the result to check_signed.
 * That makes two checks, one over the content and one over the signature bytes plus the trusted
 * comment, and both must pass.
 */
#include "framework/updater/minisign.h"

#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "framework/updater/libraries.h"

namespace nimra::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix, so what parse_signature keeps after it is exactly the
// signed text. kUntrusted has no such space and also matches a line whose comment is empty.
constexpr std::string_view kTrusted = "trusted comment: ";

// The library, loaded (and started) with the first signature or key read; null if it cannot be.
const SodiumLibrary* sodium() {
  auto library = sodium_library();
  return library ? *library : nullptr;
}

// Call this only after sodium() has returned null: it asks for the library again and reads the
// error, which exists only when loading failed.
Error sodium_failure() {
  return error(sodium_library().error());
}

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Lines without their "\n" or "\r\n"; a final line end does not make an empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b",
  // and empty text gives no lines at all.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

template <size_t N>
Result<std::array<uint8_t, N>> decode_exact(std::string_view text, std::string_view what) {
  auto bytes = decode_base64(text);
  if (!bytes) return error(fmt::format("the {} is not base64", what));
  // This has to precede the memcpy, which reads N bytes whatever the decoded length is.
  if (bytes->size() != N) return error(fmt::format("the {} has the wrong length", what));
  std::array<uint8_t, N> out{};
  std::memcpy(out.data(), bytes->data(), N);
  return out;
}

}  // namespace

Result<void> check_key_id(const PublicKey& key, const Signature& signature) {
  if (signature.key_id != key.key_id) {
    return error(fmt::format("the signature was made with a different key (key id {}, expected {})",
                             key_id_text(signature.key_id), key_id_text(key.key_id)));
  }
  return {};
}

namespace {

Result<void> check_global(const SodiumLibrary& lib, const PublicKey& key, const Signature& signature) {
  // The signed message is the 64 raw signature bytes followed by the comment without its prefix or
  // line end, so a 20-byte comment makes 84 bytes.
  std::vector<uint8_t> signed_part(signature.signature.begin(), signature.signature.end());
  signed_part.insert(signed_part.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (lib.sign_verify_detached(signature.global_signature.data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0) {
    return error("the trusted comment does not match its signature");
  }
  return {};
}

// For a prehashed signature, data is the 64-byte hash rather than the content itself.
Result<void> check_signed(const SodiumLibrary& lib, const PublicKey& key, const Signature& signature,
                          const uint8_t* data, size_t size) {
  if (lib.sign_verify_detached(signature.signature.data(), data, size, key.key.data()) != 0) {
    return error("the file does not match its signature");
  }
  return check_global(lib, key, signature);
}

// munmap needs the length, so the deleter carries it. MAP_FAILED is not null, so unique_ptr would
// pass it to the deleter, hence the second test.
struct Unmap {
  size_t size;
  void operator()(void* p) const {
    if (p != nullptr && p != MAP_FAILED) ::munmap(p, size);
  }
};

}  // namespace

std::string key_id_text(const KeyId& id) {
  uint64_t value = 0;
  // Goes from the last byte to the first because the id is little-endian: bytes 01 02 followed by
  // zeros give 0x201, printed as "201".
  for (size_t i = id.size(); i-- > 0;) value = (value << 8) | id[i];
  return fmt::format("{:X}", value);
}

Result<std::string> decode_base64(std::string_view text) {
  const SodiumLibrary* lib = sodium();
  if (lib == nullptr) return sodium_failure();
  text = trim(text);
  // Three bytes for every four characters, plus three for a remainder: 8 characters get 9 bytes of
  // room and decode to at most 6. The call below reports the real length.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, base642bin can succeed and still stop early at a character it does
  // not accept, so end must also have reached the end of the text. No characters are set to be
  // ignored, so a line break in the middle is refused.
  if (lib->base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return error("not valid base64");
  }
  out.resize(length);
  return out;
}

Result<PublicKey> parse_public_key_setting(std::string_view setting) {
  // The key is encoded twice: this layer gives the file's text, and parse_public_key decodes the
  // key line inside it.
  auto text = decode_base64(setting);
  if (!text) return error("the public key setting is not base64");
  return parse_public_key(*text);
}

Result<PublicKey> parse_public_key(std::string_view text) {
  auto lines = lines_of(trim(text));
  // The comment line is optional, but exactly one line must remain once it is gone.
  if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1) return error("the public key is not a minisign public key");
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10 below.
  auto raw = decode_exact<42>(trim(lines[0]), "public key");
  if (!raw) return error(raw.error());
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return error("the public key is not an Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  // The text is not trimmed here: one final line end is fine, but a further blank line counts as a
  // fifth line and is refused.
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return error("the signature is not a minisign signature");
  }
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  auto raw = decode_exact<74>(lines[1], "signature");
  if (!raw) return error(raw.error());
  Signature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.algorithm = Signature::Algorithm::Legacy;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.algorithm = Signature::Algorithm::Prehashed;
  } else {
    return error("the signature uses an unknown algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Kept byte for byte, since the global signature covers it and trimming would make check_global
  // fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_exact<64>(lines[3], "trusted comment's signature");
  if (!global) return error(global.error());
  sig.global_signature = *global;
  return sig;
}

Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const uint8_t> message) {
  const SodiumLibrary* lib = sodium();
  if (lib == nullptr) return sodium_failure();
  // The id only tells which key to expect; the proof comes from check_signed.
  if (auto id = check_key_id(key, signature); !id) return id;
  if (signature.algorithm == Signature::Algorithm::Legacy) {
    return check_signed(*lib, key, signature, message.data(), message.size());
  }
  std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
  lib->generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
  return check_signed(*lib, key, signature, hash.data(), hash.size());
}

Result<void> verify_file(const PublicKey& key, const Signature& signature, int fd) {
  const SodiumLibrary* lib = sodium();
  if (lib == nullptr) return sodium_failure();
  if (auto id = check_key_id(key, signature); !id) return id;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return error(fmt::format("the downloaded file cannot be read: {}", std::strerror(errno)));
  const auto size = static_cast<size_t>(st.st_size);

  if (signature.algorithm == Signature::Algorithm::Legacy) {
    // mmap refuses a length of zero, so an empty file is checked as an empty message.
    if (size == 0) return check_signed(*lib, key, signature, nullptr, 0);
    std::unique_ptr<void, Unmap> map(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0), Unmap{size});
    if (map.get() == MAP_FAILED) {
      return error(fmt::format("the downloaded file cannot be read: {}", std::strerror(errno)));
    }
    return check_signed(*lib, key, signature, static_cast<const uint8_t*>(map.get()), size);
  }

  crypto_generichash_state state;
  // The hash length given here has to match the one passed to generichash_final.
  lib->generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<uint8_t> buffer(1 << 16);
  off_t offset = 0;
  while (true) {
    // Reading at an explicit offset starts at byte 0 even when the descriptor stands at the end
    // after a download. A short read is harmless, as offset advances by n: 150000 bytes may arrive
    // as 65536, 65536 and 18928.
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(fmt::format("the downloaded file cannot be read: {}", std::strerror(errno)));
    }
    if (n == 0) break;
    lib->generichash_update(&state, buffer.data(), static_cast<size_t>(n));
    offset += n;
  }
  std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
  lib->generichash_final(&state, hash.data(), hash.size());
  return check_signed(*lib, key, signature, hash.data(), hash.size());
}

}  // namespace nimra::updater
