/*
 * Gives the updater tests real files to work on: folders that clean up after themselves, key pairs
 * and signatures, and archives built in memory. make_key() and sign() go through run(), so
 * minisign must be on the PATH; a failure there is recorded as a test failure and the helper still
 * returns. snapshot() and names_in() describe a folder as plain values, so a test can take one
 * before an action and compare it afterwards.
 */
#pragma once

// Helpers for the updater's suites: temporary folders, throwaway minisign keys made with the
// real minisign program, and tar archives written with libarchive.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace nimra::updater::test {

namespace fs = std::filesystem;

// Owns one new folder and deletes it with its contents at the end. Copying is forbidden because
// two owners would delete the same folder.
class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "nimra-updater-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, which is why the template is a modifiable
    // string.
    if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    // Resolves links in the temporary path, so that paths built from it match resolved ones.
    path_ = fs::canonical(templ);
  }
  ~TempDir() {
    // Errors go into ec because a destructor must not throw.
    std::error_code ec;
    // Undo read-only folders that a test made, so that everything can go.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      // The permission is added before the iterator moves on and enters the folder. Links are
      // skipped because changing their permissions would act on the target, which may lie outside
      // this folder.
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Answers an empty string for a file that cannot be opened, so a missing file and an empty one
// look the same.
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  // Set after writing, so that the umask does not alter the mode and a read-only mode does not
  // block the write.
  fs::permissions(path, perms);
}

// Runs a program without a shell; answers its exit status.
inline int run(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  // The child sends all three standard streams to /dev/null, so a program that asks a question
  // reads end of file. If the program cannot be started, the child leaves with 127 through _exit,
  // which skips the parent's exit handlers.
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A minisign key pair made for one test.
struct MinisignKey {
  fs::path pub;
  fs::path sec;
  std::string pub_text() const { return read_text(pub); }
};

inline MinisignKey make_key(const TempDir& dir, const std::string& name) {
  MinisignKey key{dir / (name + ".pub"), dir / (name + ".key")};
  // -W makes a key without a password, so that neither this call nor sign() has to ask for one.
  EXPECT_EQ(run({"minisign", "-G", "-W", "-f", "-p", key.pub.string(), "-s", key.sec.string()}), 0)
      << "minisign -G failed";
  return key;
}

// Signs `file` and answers the signature file's text.
inline std::string sign(const MinisignKey& key, const fs::path& file, bool legacy = false,
                        const std::string& trusted_comment = "") {
  // The signature is written next to the file and replaces an earlier one there.
  const fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S", "-s", key.sec.string(), "-m", file.string(), "-x", sig.string()};
  if (legacy) argv.push_back("-l");
  if (!trusted_comment.empty()) {
    argv.push_back("-t");
    argv.push_back(trusted_comment);
  }
  EXPECT_EQ(run(argv), 0) << "minisign -S failed";
  return read_text(sig);
}

inline std::string base64(const std::string& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Three bytes become four characters: "Man" gives "TWFu". The rest is padded, so "Ma" gives
  // "TWE=" and "M" gives "TQ==".
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to uint8_t matter where char is signed: a byte above 127 would otherwise be
    // negative and spoil the higher bits.
    const unsigned v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = uint8_t(bytes[i]) << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// One entry of a test archive.
struct Entry {
  std::string name;
  // Fifo has no helper function below, so a test that wants one fills in an Entry itself.
  enum Kind { File, Dir, Symlink, Hardlink, Fifo } kind = File;
  std::string data;  // file contents, or the link's target
  int mode = 0644;
};

inline Entry file_entry(std::string name, std::string data, int mode = 0644) {
  return {std::move(name), Entry::File, std::move(data), mode};
}
inline Entry dir_entry(std::string name, int mode = 0755) {
  return {std::move(name), Entry::Dir, "", mode};
}
inline Entry symlink_entry(std::string name, std::string target) {
  return {std::move(name), Entry::Symlink, std::move(target), 0777};
}
inline Entry hardlink_entry(std::string name, std::string target) {
  return {std::move(name), Entry::Hardlink, std::move(target), 0644};
}

// Writes a gzip-compressed tar (pax) of the entries, in order, and answers its bytes.
inline std::string make_archive(const std::vector<Entry>& entries) {
  // The compressed archive has to fit into these 16 MiB (1 << 24 bytes).
  std::vector<char> buffer(1 << 24);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  EXPECT_EQ(archive_write_open_memory(a, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size is part of the header, so it must be set before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case Entry::Hardlink:
        // A hard link is stored as a regular file that names its target and carries no data of its
        // own.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case Entry::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << e.name;
    if (e.kind == Entry::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes out what the compressor still holds, so `used` is final only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// Every file and link under `root` with its contents (or "-> target"), for before/after checks.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Permissions are not recorded, so a change of mode alone goes unnoticed. A missing root gives
  // an empty map.
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto rel = it->path().lexically_relative(root).string();  // fs::relative would follow links
    // Links are tested first because is_directory() follows them, and a link to a folder would be
    // recorded as a folder.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      // The trailing slash sets folders apart from files and makes empty folders count as well.
      out[rel + "/"] = "";
    } else {
      out[rel] = read_text(it->path());
    }
  }
  return out;
}

// Names in `folder` (not recursive).
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // The order in which a folder is read is unspecified; sorting lets tests compare with a fixed
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace nimra::updater::test
