#include "backend/sidecar.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace nimra::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls until `done` holds or the time is up.
template <typename F>
bool eventually(F&& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gone, or a zombie that nobody has reaped yet: either way it runs no more.
// The one-letter state of /proc/<pid>/stat, or '\0' once the process is gone.
char process_state(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto close_paren = stat.rfind(')');
  if (close_paren == std::string::npos || stat.size() <= close_paren + 2) return '\0';
  return stat[close_paren + 2];
}

bool ended(pid_t pid) {
  const char state = process_state(pid);
  return state == '\0' || state == 'Z';
}

// The value of one "Name:\tvalue" line of /proc/<pid>/status.
std::string status_field(pid_t pid, const std::string& name) {
  std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  }
  return "";
}

class SidecarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nimra-sidecar-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path script(const std::string& name, const std::string& body, bool executable = true) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/bash\n" << body << "\n";
    chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
  }
  std::unique_ptr<SidecarChild> spawn(const fs::path& program, std::vector<std::string> args = {}) {
    auto child = SidecarChild::spawn(program, args);
    EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
    return child.ok() ? std::move(*child) : nullptr;
  }
  bool file_says(const std::string& name, const std::string& text) {
    return eventually([&] { return slurp(dir_ / name) == text; });
  }

  fs::path dir_;
};

TEST_F(SidecarTest, RunsTheProgramWithItsArgumentsInItsOwnGroup) {
  auto child = spawn(script("backend", "printf '%s|' \"$@\" > \"$(dirname \"$0\")/args\"\nexec sleep 60"),
                     {"--host", "127.0.0.1", "--port", "8756"});
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(file_says("args", "--host|127.0.0.1|--port|8756|"));
  EXPECT_EQ(getpgid(child->pid()), child->pid());
  EXPECT_NE(getpgid(child->pid()), getpgrp());
}

TEST_F(SidecarTest, AProgramThatCannotRunIsAnError) {
  auto missing = SidecarChild::spawn(dir_ / "nimra-backend", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), (dir_ / "nimra-backend").string() + ": No such file or directory");
  auto plain = SidecarChild::spawn(script("not-executable", "exit 0", false), {});
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error(), (dir_ / "not-executable").string() + ": Permission denied");
}

TEST_F(SidecarTest, ATalkativeChildNeverBlocksOnItsOutput) {
  // Far more than a pipe holds, on both streams; the marker is written only after all of it.
  auto child = spawn(script("talker",
                            "head -c 8000000 /dev/zero\nhead -c 8000000 /dev/zero >&2\n"
                            "echo done > \"$(dirname \"$0\")/marker\"\nexec sleep 60"));
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(file_says("marker", "done\n"));
}

TEST_F(SidecarTest, StandardInputStaysOpenWhileTheHandleLives) {
  // `read` gives up after its timeout while the pipe is open, but returns at once on end of file.
  auto child =
      spawn(script("reader",
                   "read -t 1 line; status=$?\n"
                   "if [ $status -gt 128 ]; then echo open; else echo closed; fi > \"$(dirname \"$0\")/stdin\"\n"
                   "exec sleep 60"));
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(file_says("stdin", "open\n"));
}

TEST_F(SidecarTest, TheChildGetsNoneOfTheShellsDescriptorsOrSignalSettings) {
  const int stray = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  signal(SIGPIPE, SIG_IGN);
  auto child = spawn(script("plain", "exec sleep 60"));
  signal(SIGPIPE, SIG_DFL);
  close(stray);
  ASSERT_NE(child, nullptr);
  // Right after its exec, sleep itself still opens and closes descriptors of its own (the
  // loader's cache, libc, the locale files), and between two of those it may hold only the
  // standard three, so nothing seen before it sleeps says anything. Once it waits in its
  // nanosleep (the only place it sleeps interruptibly) it opens nothing more, and a descriptor
  // inherited from the shell stays for as long as it runs.
  ASSERT_TRUE(eventually([&] {
    return slurp("/proc/" + std::to_string(child->pid()) + "/comm") == "sleep\n" &&
           process_state(child->pid()) == 'S';
  }));
  const auto open_fds = [&] {
    std::vector<std::string> fds;
    for (auto& e : fs::directory_iterator("/proc/" + std::to_string(child->pid()) + "/fd")) {
      fds.push_back(e.path().filename().string());
    }
    std::sort(fds.begin(), fds.end());
    return fds;
  };
  const std::vector<std::string> standard_only{"0", "1", "2"};
  EXPECT_EQ(open_fds(), standard_only);
  // Signals 32 and 33 belong to the C library, which refuses to change them; a disposition the
  // test runner itself inherited for them is not the shell's doing.
  const uint64_t libc_reserved = (uint64_t{1} << 31) | (uint64_t{1} << 32);
  EXPECT_EQ(std::stoull(status_field(child->pid(), "SigIgn"), nullptr, 16) & ~libc_reserved, 0u);
  EXPECT_EQ(std::stoull(status_field(child->pid(), "SigBlk"), nullptr, 16) & ~libc_reserved, 0u);
}

TEST_F(SidecarTest, KillingTheGroupEndsTheChildAndWhatItStarted) {
  auto child = spawn(script("parent", "sleep 60 &\necho $! > \"$(dirname \"$0\")/grandchild\"\nwait"));
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(eventually([&] { return !slurp(dir_ / "grandchild").empty(); }));
  const pid_t grandchild = std::stoi(slurp(dir_ / "grandchild"));
  EXPECT_FALSE(ended(grandchild));
  ASSERT_TRUE(child->kill_group().ok());
  EXPECT_TRUE(child->wait_exited(2s));
  EXPECT_TRUE(eventually([&] { return ended(grandchild); }));
  // Once reaped it is never signalled again, and stopping it again is still a success.
  EXPECT_TRUE(child->kill_group().ok());
}

TEST_F(SidecarTest, AChildThatHasAlreadyEndedCountsAsStopped) {
  auto child = spawn(script("quick", "exit 3"));
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(eventually([&] { return ended(child->pid()); }));
  EXPECT_TRUE(child->kill_group().ok());
  EXPECT_TRUE(child->wait_exited(2s));
}

TEST_F(SidecarTest, DroppingTheHandleStopsTheChild) {
  auto child = spawn(script("plain", "exec sleep 60"));
  ASSERT_NE(child, nullptr);
  const pid_t pid = child->pid();
  child.reset();
  EXPECT_TRUE(ended(pid));
}

TEST_F(SidecarTest, TheChildDoesNotOutliveTheShell) {
  // A stand-in shell spawns the child and dies without stopping it.
  const fs::path pid_file = dir_ / "child-pid";
  const fs::path program = script("orphan", "exec sleep 60");
  const pid_t shell = fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    auto child = SidecarChild::spawn(program, {});
    if (!child.ok()) _exit(1);
    std::ofstream(pid_file) << (*child)->pid();
    _exit(0);  // no destructors: the handle never gets to stop it
  }
  int status = 0;
  ASSERT_EQ(waitpid(shell, &status, 0), shell);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const pid_t orphan = std::stoi(slurp(pid_file));
  EXPECT_TRUE(eventually([&] { return ended(orphan); })) << "the child survived its parent";
}

TEST(SidecarProgram, LivesBesideTheExecutable) {
  auto path = program_beside_executable("nimra-backend");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, fs::read_symlink("/proc/self/exe").parent_path() / "nimra-backend");
}

}  // namespace
}  // namespace nimra::backend
