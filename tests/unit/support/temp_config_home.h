#pragma once

// Points XDG_CONFIG_HOME at a fresh temporary folder for the life of the object, so tests that
// go through the state file never touch the user's own, and removes it afterwards.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace nimra::testing {

class TempConfigHome {
 public:
  TempConfigHome() {
    char tmpl[] = "/tmp/nimra-config-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) root_ = tmpl;
    if (const char* old = getenv("XDG_CONFIG_HOME")) saved_ = old;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  ~TempConfigHome() {
    if (saved_) {
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempConfigHome(const TempConfigHome&) = delete;
  TempConfigHome& operator=(const TempConfigHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path state_file() const { return root_ / "com.nimra.desktop" / "nimra-state.json"; }

  void write_state(const std::string& bytes) const {
    std::filesystem::create_directories(state_file().parent_path());
    std::ofstream(state_file(), std::ios::binary) << bytes;
  }
  // The file's bytes, or nullopt when there is none.
  std::optional<std::string> read_state() const {
    std::ifstream in(state_file(), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::filesystem::path root_;
  std::optional<std::string> saved_;
};

}  // namespace nimra::testing
