#include "framework/updater/minisign.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "updater_test_support.h"

namespace nimra::updater {
namespace {

using test::TempDir;

std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Replaces line `index` (0-based) of a signature file's text.
std::string with_line(const std::string& text, size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Vectors made by the real minisign program for each test run.
class MinisignVectors : public ::testing::Test {
 protected:
  void SetUp() override {
    key_a = test::make_key(dir, "a");
    key_b = test::make_key(dir, "b");
    message = std::string("nimra package bytes\n") + std::string(100000, 'x') + "\0tail";
    test::write_text(dir / "package", message);
    prehashed = test::sign(key_a, dir / "package", false, "timestamp:1700000000\tfile:package");
    legacy = test::sign(key_a, dir / "package", true, "legacy comment");
    by_b = test::sign(key_b, dir / "package");
    auto a = parse_public_key(key_a.pub_text());
    ASSERT_TRUE(a.ok()) << a.error();
    pub_a = *a;
  }

  Result<void> check(const std::string& sig_text, const std::string& msg) {
    auto sig = parse_signature(sig_text);
    if (!sig) return error("parse: " + sig.error());
    return verify(pub_a, *sig, bytes(msg));
  }

  TempDir dir;
  test::MinisignKey key_a, key_b;
  std::string message, prehashed, legacy, by_b;
  PublicKey pub_a;
};

TEST_F(MinisignVectors, ReadsBothAlgorithmsAndTheTrustedComment) {
  auto p = parse_signature(prehashed);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->algorithm, Signature::Algorithm::Prehashed);
  EXPECT_EQ(p->trusted_comment, "timestamp:1700000000\tfile:package");
  EXPECT_EQ(p->key_id, pub_a.key_id);
  auto l = parse_signature(legacy);
  ASSERT_TRUE(l.ok()) << l.error();
  EXPECT_EQ(l->algorithm, Signature::Algorithm::Legacy);
  EXPECT_EQ(l->trusted_comment, "legacy comment");
}

TEST_F(MinisignVectors, GoodSignaturesVerify) {
  EXPECT_TRUE(check(prehashed, message).ok()) << check(prehashed, message).error();
  EXPECT_TRUE(check(legacy, message).ok()) << check(legacy, message).error();
}

TEST_F(MinisignVectors, ATamperedFileFails) {
  for (const auto* sig : {&prehashed, &legacy}) {
    std::string changed = message;
    changed[changed.size() / 2] ^= 1;
    for (const std::string& bad : {changed, message.substr(0, message.size() - 1), message + "x", std::string()}) {
      auto r = check(*sig, bad);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "the file does not match its signature");
    }
  }
}

TEST_F(MinisignVectors, ATamperedTrustedCommentFails) {
  for (const auto* sig : {&prehashed, &legacy}) {
    for (const char* comment : {"trusted comment: timestamp:1800000000\tfile:package",
                                "trusted comment: ", "trusted comment: legacy comment "}) {
      auto r = check(with_line(*sig, 2, comment), message);
      ASSERT_FALSE(r.ok()) << comment;
      EXPECT_EQ(r.error(), "the trusted comment does not match its signature");
    }
  }
  // The untrusted comment is, as its name says, covered by nothing.
  EXPECT_TRUE(check(with_line(prehashed, 0, "untrusted comment: anything at all"), message).ok());
}

TEST_F(MinisignVectors, ASignatureByAnotherKeyFailsOnItsKeyId) {
  auto r = check(by_b, message);
  ASSERT_FALSE(r.ok());
  auto b = parse_public_key(key_b.pub_text());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(r.error(), "the signature was made with a different key (key id " + key_id_text(b->key_id) + ", expected " +
                           key_id_text(pub_a.key_id) + ")");
  auto sig = parse_signature(by_b);
  ASSERT_TRUE(sig.ok());
  EXPECT_FALSE(check_key_id(pub_a, *sig).ok());
  EXPECT_TRUE(check_key_id(*b, *sig).ok());
}

TEST_F(MinisignVectors, AForgedKeyIdDoesNotHelpAnotherKey) {
  // Key b's signature relabelled with key a's id still fails, on the signature itself.
  auto sig = parse_signature(by_b);
  ASSERT_TRUE(sig.ok());
  sig->key_id = pub_a.key_id;
  auto r = verify(pub_a, *sig, bytes(message));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the file does not match its signature");
}

TEST_F(MinisignVectors, TheAlgorithmTagCannotBeSwapped) {
  // A prehashed signature relabelled as legacy (and the reverse) must not verify.
  auto p = parse_signature(prehashed);
  auto l = parse_signature(legacy);
  ASSERT_TRUE(p.ok() && l.ok());
  p->algorithm = Signature::Algorithm::Legacy;
  l->algorithm = Signature::Algorithm::Prehashed;
  EXPECT_FALSE(verify(pub_a, *p, bytes(message)).ok());
  EXPECT_FALSE(verify(pub_a, *l, bytes(message)).ok());
}

TEST_F(MinisignVectors, VerifiesFilesThroughTheirDescriptor) {
  const int fd = ::open((dir / "package").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::lseek(fd, 1234, SEEK_SET);  // the offset plays no part
  for (const auto* text : {&prehashed, &legacy}) {
    auto sig = parse_signature(*text);
    ASSERT_TRUE(sig.ok());
    auto r = verify_file(pub_a, *sig, fd);
    EXPECT_TRUE(r.ok()) << r.error();
  }
  ::close(fd);

  test::write_text(dir / "tampered", message + "!");
  const int bad = ::open((dir / "tampered").c_str(), O_RDONLY | O_CLOEXEC);
  for (const auto* text : {&prehashed, &legacy}) {
    auto sig = parse_signature(*text);
    auto r = verify_file(pub_a, *sig, bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the file does not match its signature");
  }
  ::close(bad);

  // An empty file: both forms sign it too.
  test::write_text(dir / "empty", "");
  for (bool legacy_form : {false, true}) {
    const auto sig_text = test::sign(key_a, dir / "empty", legacy_form);
    auto sig = parse_signature(sig_text);
    ASSERT_TRUE(sig.ok());
    const int fd_empty = ::open((dir / "empty").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(verify_file(pub_a, *sig, fd_empty).ok());
    ::close(fd_empty);
  }
}

TEST_F(MinisignVectors, RefusesMalformedSignatureFiles) {
  struct Case {
    std::string text;
    const char* why;
  };
  const std::string alg_x = [&] {  // the algorithm tag "EX"
    std::stringstream in(prehashed);
    std::string l0, l1;
    std::getline(in, l0);
    std::getline(in, l1);
    auto bytes = decode_base64(l1);
    std::string b = *bytes;
    b[1] = 'X';
    return with_line(prehashed, 1, test::base64(b));
  }();
  const Case cases[] = {
      {"", "not a minisign signature"},
      {"garbage", "not a minisign signature"},
      {prehashed.substr(0, prehashed.rfind("trusted comment")), "not a minisign signature"},
      {with_line(prehashed, 0, "comment: x"), "not a minisign signature"},
      {with_line(prehashed, 2, "trusted: x"), "not a minisign signature"},
      {with_line(prehashed, 1, "!!!!"), "the signature is not base64"},
      {with_line(prehashed, 1, test::base64("Ed12345678short")), "the signature has the wrong length"},
      {alg_x, "unknown algorithm"},
      {with_line(prehashed, 3, test::base64("short")), "trusted comment's signature has the wrong length"},
      {prehashed + "extra line\n", "not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto r = parse_signature(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().find(c.why), std::string::npos) << c.text << " -> " << r.error();
  }
  // Windows line ends are read like Unix ones.
  std::string crlf;
  for (char ch : prehashed) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_TRUE(check(crlf, message).ok());
}

TEST_F(MinisignVectors, ReadsPublicKeysInEveryForm) {
  const std::string file = key_a.pub_text();
  const std::string key_line = file.substr(file.find('\n') + 1);
  for (const std::string& form : {file, key_line, file + "\n\n"}) {
    auto k = parse_public_key(form);
    ASSERT_TRUE(k.ok()) << form << ": " << k.error();
    EXPECT_EQ(k->key, pub_a.key);
  }
  auto setting = parse_public_key_setting(test::base64(file));
  ASSERT_TRUE(setting.ok()) << setting.error();
  EXPECT_EQ(setting->key_id, pub_a.key_id);
  // minisign names the key by the id that the comment line carries.
  EXPECT_NE(file.find(key_id_text(pub_a.key_id)), std::string::npos) << file;

  EXPECT_FALSE(parse_public_key_setting("not base64").ok());
  EXPECT_FALSE(parse_public_key("").ok());
  EXPECT_FALSE(parse_public_key("untrusted comment: x\nAAAA\n").ok());
  EXPECT_FALSE(parse_public_key(test::base64(std::string("XX") + std::string(40, 'k'))).ok());
}

TEST(Minisign, PrintsKeyIdsAsMinisignDoes) {
  EXPECT_EQ(key_id_text({0x3b, 0xea, 0x38, 0xa2, 0x80, 0x43, 0xa7, 0xfb}), "FBA74380A238EA3B");
  EXPECT_EQ(key_id_text({0x71, 0x11, 0x1e, 0xdb, 0x24, 0xd6, 0x57, 0x0a}), "A57D624DB1E1171");
}

}  // namespace
}  // namespace nimra::updater
