#include "capture/desktop_entries.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace nimra::capture {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string name;
  std::string startup_wm_class;
  std::string exec;
  std::string type;
  bool hidden = false;
};

std::string trim(std::string s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

std::string unescape(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      const char c = v[++i];
      out.push_back(c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c);
    } else {
      out.push_back(v[i]);
    }
  }
  return out;
}

std::optional<Entry> read_entry(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  Entry e;
  bool in_main = false, seen_main = false;
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      if (seen_main && in_main) break;  // only the [Desktop Entry] group matters
      in_main = line == "[Desktop Entry]";
      seen_main = seen_main || in_main;
      continue;
    }
    if (!in_main) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    const std::string value = unescape(trim(line.substr(eq + 1)));
    if (key == "Name")
      e.name = value;
    else if (key == "StartupWMClass")
      e.startup_wm_class = value;
    else if (key == "Exec")
      e.exec = value;
    else if (key == "Type")
      e.type = value;
    else if (key == "Hidden")
      e.hidden = value == "true";
  }
  if (!seen_main) return std::nullopt;
  return e;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The program an Exec line starts: its first word (quotes taken off), past an "env VAR=..".
std::string exec_program(const std::string& exec) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == '\\' && quoted && i + 1 < exec.size()) {
      word.push_back(exec[++i]);
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any || !word.empty()) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word.push_back(c);
    }
  }
  if (any || !word.empty()) words.push_back(word);
  size_t i = 0;
  if (i < words.size() && fs::path(words[i]).filename() == "env") {
    ++i;
    while (i < words.size() && words[i].find('=') != std::string::npos) ++i;
  }
  return i < words.size() ? fs::path(words[i]).filename().string() : std::string();
}

struct Found {
  std::string id;
  Entry entry;
};

// What a file said when it was last read, and the file as it was then.
struct ReadEntry {
  fs::file_time_type modified;
  std::uintmax_t size = 0;
  std::optional<Entry> entry;
};

// The entries of a desktop are read at every capture of a window, and there are often a
// hundred or more: read each time, they took a look tens of milliseconds on a busy machine.
// They seldom change, so each file's reading is kept, and a file is read again only when its
// modification time or its size is no longer what it was. The directories are listed every
// time, so added and removed entries count at once.
class EntryCache {
 public:
  std::vector<Found> entries(const std::vector<fs::path>& roots) {
    std::lock_guard lock(mutex_);  // two captures may run at once
    std::set<std::string> seen;
    std::vector<Found> out;
    std::map<fs::path, ReadEntry> listed;
    for (const auto& root : roots) collect(root, root, seen, out, listed, 0);
    kept_ = std::move(listed);  // what was not listed is gone
    return out;
  }

 private:
  void collect(const fs::path& root, const fs::path& dir, std::set<std::string>& seen, std::vector<Found>& out,
               std::map<fs::path, ReadEntry>& listed, int depth) {
    std::error_code ec;
    std::vector<fs::directory_entry> files;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) files.push_back(*it);
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const auto& file : files) {
      const auto& path = file.path();
      if (file.is_directory(ec)) {
        if (depth < 4) collect(root, path, seen, out, listed, depth + 1);
        continue;
      }
      if (path.extension() != ".desktop") continue;
      // The id of "kde4/foo.desktop" under a root is "kde4-foo.desktop".
      std::string id = fs::relative(path, root, ec).string();
      std::replace(id.begin(), id.end(), '/', '-');
      if (!seen.insert(id).second) continue;
      auto entry = read(path, listed);
      if (!entry || entry->hidden || entry->name.empty()) continue;
      if (!entry->type.empty() && entry->type != "Application") continue;
      out.push_back({id, std::move(*entry)});
    }
  }

  // The file's entry, kept in `listed` for the next lookup.
  std::optional<Entry> read(const fs::path& path, std::map<fs::path, ReadEntry>& listed) {
    std::error_code time_ec, size_ec;
    const auto modified = fs::last_write_time(path, time_ec);
    const auto size = fs::file_size(path, size_ec);
    // A file whose time or size cannot be read is read each time.
    if (time_ec || size_ec) return read_entry(path);
    auto kept = kept_.find(path);
    if (kept == kept_.end() || kept->second.modified != modified || kept->second.size != size) {
      return listed.insert_or_assign(path, ReadEntry{modified, size, read_entry(path)}).first->second.entry;
    }
    return listed.emplace(path, std::move(kept->second)).first->second.entry;
  }

  std::mutex mutex_;
  std::map<fs::path, ReadEntry> kept_;
};

EntryCache& entry_cache() {
  static EntryCache* cache = new EntryCache;  // captures may run while static destructors do
  return *cache;
}

}  // namespace

std::optional<std::string> desktop_entry_name(const ProgramIdentity& program,
                                              const std::vector<std::filesystem::path>& application_dirs) {
  const std::vector<Found> entries = entry_cache().entries(application_dirs);

  for (const auto& f : entries) {
    const auto& cls = f.entry.startup_wm_class;
    if (!cls.empty() && ((!program.wm_class.empty() && cls == program.wm_class) ||
                         (!program.wm_instance.empty() && cls == program.wm_instance))) {
      return f.entry.name;
    }
  }
  for (const auto& f : entries) {
    std::string stem = lower(f.id.substr(0, f.id.size() - 8));  // without ".desktop"
    const auto dot = stem.rfind('.');                           // reverse-DNS ids: "org.gnome.Terminal" -> "terminal"
    const std::string last = dot == std::string::npos ? stem : stem.substr(dot + 1);
    for (const auto& name : {program.wm_class, program.wm_instance}) {
      if (!name.empty() && (stem == lower(name) || last == lower(name))) return f.entry.name;
    }
  }
  if (!program.executable.empty()) {
    for (const auto& f : entries) {
      if (exec_program(f.entry.exec) == program.executable) return f.entry.name;
    }
  }
  return std::nullopt;
}

std::shared_future<void> read_desktop_entries_ahead(std::vector<std::filesystem::path> application_dirs) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return {};
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> read = done->get_future().share();
  try {
    std::thread([dirs = std::move(application_dirs), done] {
      try {
        (void)entry_cache().entries(dirs);
      } catch (...) {
        // Nothing kept: the lookup reads them itself.
      }
      done->set_value();
    }).detach();
  } catch (const std::system_error&) {
    started = false;  // no thread: the lookup reads them itself
    done->set_value();
  }
  return read;
}

std::vector<std::filesystem::path> application_dirs() {
  std::vector<fs::path> dirs;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data_home && *data_home) {
    dirs.push_back(fs::path(data_home) / "applications");
  } else if (home && *home) {
    dirs.push_back(fs::path(home) / ".local/share/applications");
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share";
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(':', start), list.size());
    if (end > start) dirs.push_back(fs::path(list.substr(start, end - start)) / "applications");
    start = end + 1;
  }
  return dirs;
}

}  // namespace nimra::capture
