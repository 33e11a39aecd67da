#pragma once

// Files that the user hands a page from outside the shell (dropped on its window, or pasted
// from the clipboard): which addresses name local files, what type a file is, and reading one
// without following a link, opening a FIFO or a device, or reading past a size cap. Kept apart
// from GTK so the rules are tested on their own; the caller runs the reading off the main
// thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimra::fw {

// One file as the page gets it: the content when it was read, otherwise why not. The reason is
// the user's to read ("could not read the file: it is a folder"); the page lists it beside the
// name. A file larger than the cap has its size and neither content nor reason: the page's own
// size limit (never above the cap) refuses it with its usual words.
struct DroppedFile {
  std::string name;  // the last part of the path, as UTF-8
  std::string type;  // "image/png", ...; empty when neither the content nor the name tells
  uint64_t size = 0;
  std::optional<std::string> bytes;
  std::string error;
};

struct DropLimits {
  uint64_t max_bytes = 0;  // per file
  size_t max_files = 0;    // per drop or paste; the others are listed with a reason, unread
};

// The hard cap on what a page may ask for per file: 64 MiB, well above any attachment limit a
// backend sets, so that a drop never pulls whole disk images into memory.
inline constexpr uint64_t kMaxDroppedFileBytes = 64ull << 20;
inline constexpr size_t kMaxDroppedFiles = 64;

// The local paths in a text/uri-list (RFC 2483: one address a line, "#" lines are comments):
// "file:" addresses with no host or "localhost", percent-decoded, absolute, without U+0000.
// Addresses of other schemes or hosts are left out.
std::vector<std::string> local_paths_of_uri_list(std::string_view uri_list);

// The type a page is told: one of the four image types when the first bytes say so, whatever
// the name; otherwise the type the extension names in a short table of common ones, or empty,
// which leaves the page's own extension rules to decide.
std::string type_of_file(std::string_view name, std::string_view head);

// Reads one regular file named by `path`. A link is not followed (not even to a file the user
// could read otherwise: what was dropped is the link, and what it names is elsewhere); a
// folder, a FIFO, a socket or a device is not opened for reading.
DroppedFile read_dropped_file(const std::string& path, uint64_t max_bytes);

// Reads each path in turn, at most `limits.max_files` of them.
std::vector<DroppedFile> read_dropped_files(const std::vector<std::string>& paths, const DropLimits& limits);

// Content that did not come from a file (a pasted image): typed as given, cut at the cap like a
// file.
DroppedFile pasted_content(std::string name, std::string type, std::string bytes, uint64_t max_bytes);

// The files as the page's JSON: [{"name", "type", "size", "data" (base64) | "error"}]. Names
// that are not UTF-8 have their stray bytes replaced.
std::string dropped_files_json(const std::vector<DroppedFile>& files);

// The cap a page asked for, held to [0, kMaxDroppedFileBytes].
uint64_t clamp_drop_bytes(double asked);

}  // namespace nimra::fw
