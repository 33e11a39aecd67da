/*
 * Checks the way dropped or pasted files become DroppedFile values and then JSON for a page. The
 * tests follow the data: a URI list is turned into local paths, a type is chosen from leading
 * bytes and name, a file is read under a byte cap, a whole drop under a file count, and the
 * results are serialised. A file that was not read has no bytes, and its error says why, except
 * when only the cap was exceeded: then the error stays empty. Tests that touch the disk build
 * their input in a temporary directory that goes away with the object owning it.
 */
#include "framework/dropped_files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace nimra::fw {
namespace {

// A scratch directory that lives as long as the object. Keep it uncopied: a copy would hold the
// same path, and the first of the two to be destroyed would remove the directory under the other.
class Folder {
 public:
  Folder() {
    // mkdtemp writes the unique name over the six X characters in place, so the pattern has to be
    // a mutable string and not a literal.
    std::string pattern = testing::TempDir() + "dropped-XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  // Removal is recursive because tests put folders, links, a pipe and a socket in here. rm removes
  // a symbolic link itself and leaves its target alone. The quotes keep a temporary path with
  // spaces in one argument.
  ~Folder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& name, const std::string& content) const {
    const std::string p = path_ + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // content is on disk before the path is returned. Binary mode keeps line ends and zero bytes
    // as given.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // Only joins the text and creates nothing, so a test can also name a missing file or add a
  // trailing slash.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST(DroppedFiles, TheLocalPathsOfAUriList) {
  struct Case {
    const char* list;
    // Expected paths in list order; an empty vector means that no entry was accepted.
    std::vector<std::string> paths;
  };
  // Percent escapes become raw bytes: %20 gives a space, and %E2%9C%93 gives the three UTF-8 bytes
  // of one character. Scheme and host are compared without regard to case, and both CRLF and a
  // bare LF end an entry.
  const Case cases[] = {
      {"file:///home/u/notes.md\r\nfile:///home/u/shot.png\r\n", {"/home/u/notes.md", "/home/u/shot.png"}},
      {"file:///home/u/notes.md", {"/home/u/notes.md"}},  // no line end after the last
      {"# a comment\r\nfile:///a\n", {"/a"}},
      {"file://localhost/a%20b.txt\r\n", {"/a b.txt"}},
      {"FILE://LocalHost/x\r\n", {"/x"}},
      {"file:/short/form\r\n", {"/short/form"}},
      {"file:///%E2%9C%93.md\r\n", {"/\xE2\x9C\x93.md"}},
      // Not local files: other hosts, other schemes, broken escapes, U+0000, queries.
      {"file://server/share/x\r\n", {}},
      {"file://localhost.evil/x\r\n", {}},
      {"https://example.com/x.png\r\n", {}},
      {"file:///a%2\r\n", {}},
      {"file:///a%zz\r\n", {}},
      {"file:///a%00b\r\n", {}},
      {"file:///a?b\r\n", {}},
      {"file://\r\n", {}},
      {"file:relative/x\r\n", {}},
      {"", {}},
      {"\r\n\r\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(local_paths_of_uri_list(c.list), c.paths) << c.list;
}

TEST(DroppedFiles, TheTypeComesFromTheImageBytesFirstThenFromTheName) {
  using namespace std::string_literals;
  // The length is given because the literal holds zero bytes: eight signature bytes and two zeros
  // make 10. Built from the pointer alone, the string would stop at the first zero.
  const std::string png("\x89PNG\r\n\x1a\n\0\0", 10);
  struct Case {
    const char* name;
    // The first bytes of the file. It is a std::string, and the RIFF cases use the s suffix, so
    // that the zeros in their length field do not cut the text short.
    std::string head;
    const char* type;
  };
  // RIFF is a container shared by several formats, so its first four bytes do not decide the type;
  // the tag at offset 8 does. With WAVE there the bytes name no image: "a" gets no type, while
  // "a.webp" falls back to its extension.
  const Case cases[] = {
      {"shot.png", png, "image/png"},
      {"shot.md", png, "image/png"},  // what the bytes are wins over the name
      {"photo", "\xff\xd8\xff\xe0", "image/jpeg"},
      {"a.gif", "GIF89a", "image/gif"},
      {"a", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"a", "RIFF\x10\0\0\0WAVEfmt "s, ""},
      {"a.webp", "RIFF\x10\0\0\0WAVEfmt "s, "image/webp"},
      {"notes.md", "# hello", "text/markdown"},
      {"NOTES.MD", "", "text/markdown"},
      {"table.csv", "a,b", "text/csv"},
      {"data.json", "{}", "application/json"},
      {"logo.svg", "<svg", "image/svg+xml"},
      {"shot.png", "not a png", "image/png"},
      {"script.py", "print()", ""},  // left to the page's extension list
      {"code.ts", "let x", ""},
      {"Makefile", "all:", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(type_of_file(c.name, c.head), c.type) << c.name;
}

TEST(DroppedFiles, AFileIsReadWithItsNameTypeAndSizeUpToTheCapInclusive) {
  Folder dir;
  // Ten bytes long, so the first read below has a cap of 10 and succeeds, and the second has a cap
  // of 9 and gets no content.
  const std::string content = "- ship it\n";
  const auto path = dir.file("notes.md", content);
  const auto at_cap = read_dropped_file(path, content.size());
  EXPECT_EQ(at_cap.name, "notes.md");
  EXPECT_EQ(at_cap.type, "text/markdown");
  EXPECT_EQ(at_cap.size, content.size());
  // ASSERT and not EXPECT, because the next check dereferences the optional.
  ASSERT_TRUE(at_cap.bytes);
  EXPECT_EQ(*at_cap.bytes, content);
  EXPECT_EQ(at_cap.error, "");

  // One byte over: its size, nothing of its content, and no reason of the shell's, so the
  // page's own size limit speaks.
  const auto over = read_dropped_file(path, content.size() - 1);
  EXPECT_EQ(over.size, content.size());
  EXPECT_FALSE(over.bytes);
  EXPECT_EQ(over.error, "");

  // An empty file was still read: its bytes are present with length zero, which differs from the
  // absent bytes of a file that was refused.
  const auto empty = read_dropped_file(dir.file("empty.txt", ""), 10);
  ASSERT_TRUE(empty.bytes);
  EXPECT_EQ(*empty.bytes, "");
}

TEST(DroppedFiles, FoldersLinksFifosAndDevicesAreNotReadAndSayWhy) {
  Folder dir;
  const auto secret = dir.file("secret.txt", "the secret");
  // The target is a readable file in the same folder, so being a link is the one reason left for
  // refusing it.
  ASSERT_EQ(::symlink(secret.c_str(), (dir / "link.txt").c_str()), 0);
  // Making a link needs no access to its target. The expected reason is the link, not a permission
  // error, even for a user who cannot read the target.
  ASSERT_EQ(::symlink("/etc/shadow", (dir / "shadow").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "photos").c_str(), 0755), 0);
  // Nothing writes to this pipe. A plain blocking open for reading would wait for a writer, so a
  // reader that opens before checking the kind of file would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0644), 0);
  // Binding alone creates the socket file; nothing has to listen on it.
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir / "sock.txt";
  // sun_path is a fixed array. The strict comparison leaves room for the closing zero, which comes
  // from the zeroed addr, as copy() does not write one.
  ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
  sock_path.copy(addr.sun_path, sock_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

  struct Case {
    std::string path;
    const char* name;
    const char* error;
  };
  // The name is the last path component even with a trailing slash, so "photos/" is still reported
  // as "photos". It is filled in for refused files too, including one that does not exist.
  const Case cases[] = {
      {dir / "link.txt", "link.txt", "could not read the file: it is a link"},
      {dir / "shadow", "shadow", "could not read the file: it is a link"},
      {dir / "photos", "photos", "could not read the file: it is a folder"},
      {dir / "photos/", "photos", "could not read the file: it is a folder"},
      {dir / "pipe.txt", "pipe.txt", "could not read the file: it is not a regular file"},
      {sock_path, "sock.txt", "could not read the file: it is not a regular file"},
      {"/dev/zero", "zero", "could not read the file: it is not a regular file"},
      {dir / "gone.txt", "gone.txt", "could not read the file: it is not there any more"},
  };
  for (const auto& c : cases) {
    // A cap of 1 MiB is far above the ten bytes of the secret, so missing bytes cannot be put down
    // to the cap.
    const auto file = read_dropped_file(c.path, 1 << 20);
    EXPECT_EQ(file.name, c.name) << c.path;
    EXPECT_EQ(file.error, c.error) << c.path;
    EXPECT_FALSE(file.bytes) << c.path;
  }
  ::close(sock);
}

TEST(DroppedFiles, AFileTheUserMayNotReadSaysSo) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Folder dir;
  const auto path = dir.file("private.md", "x");
  ::chmod(path.c_str(), 0);
  // The cap of 100 is well above the one byte written, which leaves the cleared mode bits as the
  // reason for the refusal.
  const auto file = read_dropped_file(path, 100);
  EXPECT_EQ(file.error, "could not read the file: permission denied");
  EXPECT_FALSE(file.bytes);
}

TEST(DroppedFiles, ADropReadsAtMostTheFileCountAndNamesTheRest) {
  Folder dir;
  const std::vector<std::string> paths = {dir.file("a.txt", "a"), dir.file("b.txt", "b"), dir.file("c.png", "c")};
  // The 2 is the file count, the number that the refusal text repeats.
  const auto files = read_dropped_files(paths, DropLimits{100, 2});
  // The file past the count still gets an entry, in its place in the list. Its type comes from the
  // name, since nothing of its content is handed over.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(*files[0].bytes, "a");
  EXPECT_EQ(*files[1].bytes, "b");
  EXPECT_EQ(files[2].name, "c.png");
  EXPECT_EQ(files[2].type, "image/png");
  EXPECT_FALSE(files[2].bytes);
  EXPECT_EQ(files[2].error, "could not read the file: more than 2 files at once");
}

TEST(DroppedFiles, ThePagesJsonCarriesBase64OrTheReason) {
  DroppedFile one{"a.txt", "text/plain", 5, std::string("hello"), ""};
  // The name holds a byte that is not valid UTF-8, which JSON cannot carry, so U+FFFD is expected
  // in its place. The content is unaffected because it travels as base64: bytes 00 FE become
  // "AP4=".
  DroppedFile two{"b\xff.md", "text/markdown", 2, std::string("\x00\xfe", 2), ""};
  DroppedFile three{"photos", "", 0, std::nullopt, "could not read the file: it is a folder"};
  // Neither bytes nor an error: the JSON then has neither a "data" nor an "error" key, and the
  // size alone tells the page what happened.
  DroppedFile four{"big.png", "image/png", 9000000, std::nullopt, ""};
  // Both sides are parsed before comparing, so key order and spacing do not matter.
  const auto json = nlohmann::json::parse(dropped_files_json({one, two, three, four}));
  EXPECT_EQ(json, nlohmann::json::parse(R"([
    {"name": "a.txt", "type": "text/plain", "size": 5, "data": "aGVsbG8="},
    {"name": "b\ufffd.md", "type": "text/markdown", "size": 2, "data": "AP4="},
    {"name": "photos", "type": "", "size": 0, "error": "could not read the file: it is a folder"},
    {"name": "big.png", "type": "image/png", "size": 9000000}
  ])"));
  EXPECT_EQ(dropped_files_json({}), "[]");
}

TEST(DroppedFiles, PastedContentIsHeldToTheCapLikeAFile) {
  // Four bytes against a cap of 4 are kept, five are not; the size is reported in both cases.
  const auto small = pasted_content("image.png", "image/png", "1234", 4);
  ASSERT_TRUE(small.bytes);
  EXPECT_EQ(small.size, 4u);
  const auto big = pasted_content("image.png", "image/png", "12345", 4);
  EXPECT_FALSE(big.bytes);
  EXPECT_EQ(big.size, 5u);
}

TEST(DroppedFiles, TheCapAPageAsksForIsHeldToTheShellsOwn) {
  // The value arrives as a double. 5242880 is held exactly and lies within the limit, so it passes
  // unchanged.
  EXPECT_EQ(clamp_drop_bytes(5242880), 5242880u);
  EXPECT_EQ(clamp_drop_bytes(1e18), kMaxDroppedFileBytes);
  EXPECT_EQ(clamp_drop_bytes(-1), 0u);
  // Comparisons with NaN are false, so a clamp made of comparisons alone would let it through, and
  // converting it to an integer is undefined. It has to be caught on its own; infinity likewise
  // counts as no valid request and gives 0, not the maximum.
  EXPECT_EQ(clamp_drop_bytes(std::nan("")), 0u);
  EXPECT_EQ(clamp_drop_bytes(std::numeric_limits<double>::infinity()), 0u);
}

}  // namespace
}  // namespace nimra::fw
