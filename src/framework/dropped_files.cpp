/*
 * Turns what was dropped or pasted into the JSON a page receives. A uri-list is parsed into
 * absolute local paths, each path is read into a DroppedFile, and the list is then written out
 * with the contents in base64. The steps share no state: each works on the values the one before
 * returned. A failed read travels as text in the file's error field, and a file over the cap as a
 * size with neither bytes nor error. The readers apply the cap they are given, so a number asked
 * for by a page has to pass through clamp_drop_bytes first.
 */
#include "framework/dropped_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include <fmt/format.h>

namespace nimra::fw {
namespace {

// Gives -1 for anything but a hex digit, which percent_decoded turns into a refusal of the whole
// address.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must be there: "%20" passes (2 < 3), while "a%2" is refused at i = 1 because 3
    // >= 3.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    // Skips the two digits; the loop's own step then passes the percent sign.
    i += 2;
  }
  return out;
}

// Only `text` is lowered, so `prefix` must be given in lower case.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::optional<std::string> local_path_of(std::string_view uri) {
  if (!starts_with_ci(uri, "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    // Another machine's file is not one of ours to read, even when a share makes its name
    // resolve here.
    if (!host.empty() && !(host.size() == 9 && starts_with_ci(host, "localhost"))) return std::nullopt;
    rest.remove_prefix(slash);
  }
  // A query or a fragment has no place in a file's address.
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  // Decoded only after the host, query and fragment checks, so an escaped mark stays part of the
  // name: "a%23b" passes them and becomes "a#b".
  auto path = percent_decoded(rest);
  // A "%00" would end the path early in the C calls that open it, naming another file than the
  // address did.
  if (!path || path->empty() || (*path)[0] != '/' || path->find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The dot is kept and only the last part counts: "A.JPG" gives ".jpg", "x.tar.gz" gives ".gz", and
// a name without a dot gives an empty string.
std::string extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : lower(name.substr(dot));
}

// Trailing slashes are dropped first, so "/home/a/" gives "a"; the root "/" gives an empty name.
std::string base_name(const std::string& path) {
  std::string_view view = path;
  while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
  const size_t slash = view.rfind('/');
  return std::string(slash == std::string_view::npos ? view : view.substr(slash + 1));
}

std::string cause_of(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "it is not there any more";
    case EACCES:
    case EPERM:
      return "permission denied";
    // What open() with O_NOFOLLOW reports when the last part of the path is a link.
    case ELOOP:
      return "it is a link";
    case EISDIR:
      return "it is a folder";
    default: {
      std::string text = std::strerror(error);
      // The text follows a colon in read_failure, hence the small first letter.
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      return text;
    }
  }
}

std::string read_failure(std::string_view cause) {
  return fmt::format("could not read the file: {}", cause);
}

const std::string kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Through uint8_t because char may be signed: a byte of 0x80 or more would otherwise be
    // sign-extended and spoil the bits of its neighbours.
    const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kBase64Alphabet[(n >> 18) & 63]);
    out.push_back(kBase64Alphabet[(n >> 12) & 63]);
    out.push_back(kBase64Alphabet[(n >> 6) & 63]);
    out.push_back(kBase64Alphabet[n & 63]);
  }
  // One or two bytes are left over. The single byte 0x4D makes n = 0x4D0000, whose top two groups
  // are 19 and 16, so the output is "TQ==".
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (two ? static_cast<uint8_t>(bytes[i + 1]) << 8 : 0);
    out.push_back(kBase64Alphabet[(n >> 18) & 63]);
    out.push_back(kBase64Alphabet[(n >> 12) & 63]);
    out.push_back(two ? kBase64Alphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Closes the descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::vector<std::string> local_paths_of_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  size_t start = 0;
  // The last line sets `start` to size + 1, which ends the loop; an empty list makes one pass over
  // an empty line.
  while (start <= uri_list.size()) {
    size_t end = uri_list.find('\n', start);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string_view line = uri_list.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = local_path_of(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

std::string type_of_file(std::string_view name, std::string_view head) {
  auto begins = [&](std::string_view magic, size_t at = 0) {
    return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
  };
  if (begins("\x89PNG\r\n\x1a\n")) return "image/png";
  if (begins("\xff\xd8\xff")) return "image/jpeg";
  if (begins("GIF87a") || begins("GIF89a")) return "image/gif";
  // RIFF is a container that other formats use too, so the form name at offset 8 decides. This
  // needs 12 bytes of `head`.
  if (begins("RIFF") && begins("WEBP", 8)) return "image/webp";

  static const std::array<std::pair<std::string_view, std::string_view>, 24> by_extension = {{
      {".png", "image/png"},       {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},       {".webp", "image/webp"},       {".svg", "image/svg+xml"},
      {".bmp", "image/bmp"},       {".tif", "image/tiff"},        {".tiff", "image/tiff"},
      {".avif", "image/avif"},     {".heic", "image/heic"},       {".ico", "image/vnd.microsoft.icon"},
      {".txt", "text/plain"},      {".md", "text/markdown"},      {".markdown", "text/markdown"},
      {".csv", "text/csv"},        {".html", "text/html"},        {".htm", "text/html"},
      {".css", "text/css"},        {".json", "application/json"}, {".xml", "application/xml"},
      {".pdf", "application/pdf"}, {".zip", "application/zip"},   {".mp4", "video/mp4"},
  }};
  const std::string extension = extension_of(name);
  for (const auto& [ext, type] : by_extension) {
    if (ext == extension) return std::string(type);
  }
  return {};
}

DroppedFile read_dropped_file(const std::string& path, uint64_t max_bytes) {
  DroppedFile file;
  file.name = base_name(path);
  // Set from the name alone for now, so that a file that cannot be read or is over the cap still
  // has a type.
  file.type = type_of_file(file.name, {});

  // Looked at first without opening it: opening a device can already do something (a tape
  // rewinds), and a FIFO without a writer would never answer.
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) {
    file.error = read_failure(cause_of(errno));
    return file;
  }
  // lstat describes the link itself, so a link to a folder is reported as a link.
  if (S_ISLNK(seen.st_mode)) {
    file.error = read_failure("it is a link");
    return file;
  }
  if (S_ISDIR(seen.st_mode)) {
    // A folder called "a.png" must not be announced as an image.
    file.type.clear();
    file.error = read_failure("it is a folder");
    return file;
  }
  if (!S_ISREG(seen.st_mode)) {
    file.type.clear();
    file.error = read_failure("it is not a regular file");
    return file;
  }

  // Opened without following a link and without waiting, then checked again on what was
  // opened: the name may have been swapped for a link or a FIFO since it was looked at.
  Fd fd{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (fd.fd < 0) {
    file.error = read_failure(cause_of(errno));
    return file;
  }
  struct stat opened {};
  if (::fstat(fd.fd, &opened) != 0) {
    file.error = read_failure(cause_of(errno));
    return file;
  }
  // Device and inode together identify a file, so another regular file put under the same name is
  // noticed as well.
  if (!S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
    file.error = read_failure("it changed while it was read");
    return file;
  }
  file.size = static_cast<uint64_t>(opened.st_size);
  // Returned with its size but no error, which is how the page tells a file that is too large from
  // one that failed.
  if (file.size > max_bytes) return file;

  // Read up to one byte past the cap: a file that grew since fstat is still held to it.
  std::string bytes;
  // The spare byte lets the end be seen without growing: a 10-byte file fills 10 of 11, and the
  // next read returns 0.
  bytes.resize(static_cast<size_t>(file.size) + 1);
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled > max_bytes) break;
      // Reached only while `filled` is at most the cap, so the limit of cap + 1 still leaves room
      // and the next read never asks for zero bytes, which would look like the end.
      bytes.resize(std::min<uint64_t>(max_bytes + 1, bytes.size() * 2 + 4096));
    }
    const ssize_t n = ::read(fd.fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      file.error = read_failure(cause_of(errno));
      return file;
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  if (filled > max_bytes) {
    // This is the cap plus one, where reading stopped, not the file's full size.
    file.size = filled;
    return file;
  }
  bytes.resize(filled);
  file.size = filled;
  // Typed again now that the content is known, and before the move below empties `bytes`.
  file.type = type_of_file(file.name, std::string_view(bytes).substr(0, 16));
  file.bytes = std::move(bytes);
  return file;
}

std::vector<DroppedFile> read_dropped_files(const std::vector<std::string>& paths, const DropLimits& limits) {
  std::vector<DroppedFile> files;
  files.reserve(paths.size());
  for (const auto& path : paths) {
    // Counts entries, failed reads included. With a limit of 2, five paths give five entries in
    // their order, the last three unread.
    if (files.size() >= limits.max_files) {
      DroppedFile skipped;
      skipped.name = base_name(path);
      skipped.type = type_of_file(skipped.name, {});
      skipped.error = read_failure(fmt::format("more than {} files at once", limits.max_files));
      files.push_back(std::move(skipped));
      continue;
    }
    files.push_back(read_dropped_file(path, limits.max_bytes));
  }
  return files;
}

DroppedFile pasted_content(std::string name, std::string type, std::string bytes, uint64_t max_bytes) {
  DroppedFile file;
  file.name = std::move(name);
  file.type = std::move(type);
  // Taken before the move, and kept when the content is over the cap and dropped.
  file.size = bytes.size();
  if (file.size <= max_bytes) file.bytes = std::move(bytes);
  return file;
}

std::string dropped_files_json(const std::vector<DroppedFile>& files) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& file : files) {
    nlohmann::json entry = {{"name", file.name}, {"type", file.type}, {"size", file.size}};
    // Tests for presence, not length: an empty file that was read gets "data" as an empty string.
    if (file.bytes) {
      entry["data"] = base64(*file.bytes);
    } else if (!file.error.empty()) {
      entry["error"] = file.error;
    }
    list.push_back(std::move(entry));
  }
  // With the default handler dump() throws on bytes that are not UTF-8, and one odd file name
  // would lose the whole list.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

uint64_t clamp_drop_bytes(double asked) {
  // NaN and both infinities give 0, not the cap.
  if (!std::isfinite(asked) || asked <= 0) return 0;
  // Compared before the cast, since converting a double beyond the integer's range is undefined.
  // Fractions are cut: 1.9 becomes 1.
  if (asked >= static_cast<double>(kMaxDroppedFileBytes)) return kMaxDroppedFileBytes;
  return static_cast<uint64_t>(asked);
}

}  // namespace nimra::fw
