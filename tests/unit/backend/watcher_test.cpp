/*
 * Checks wait_for_backend, which tries a port again and again until it opens or 45 seconds have
 * passed, and can_connect, a single try with a time limit. The loop runs on FakeClock, so the long
 * cases take no real time: tries and pauses just move its current time forward. can_connect runs
 * against real loopback sockets opened by Listener.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "backend/backend_process.h"
#include "captured_output.h"

namespace nimra::backend {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// Time moves only when the watcher sleeps or a try takes time.
class FakeClock : public WatchClock {
 public:
  // Must be declared before current, which is initialised from it. elapsed() measures from here,
  // so expected start times can be written from 0.
  time_point start = time_point{} + 1000h;
  time_point current = start;
  time_point now() override { return current; }
  // Nothing really sleeps: the pause is recorded for the checks and added to the time.
  void sleep_for(ms pause) override {
    sleeps.push_back(pause);
    current += pause;
  }
  ms elapsed() const { return std::chrono::duration_cast<ms>(current - start); }
  std::vector<ms> sleeps;
};

struct WatchCase {
  const char* what;
  std::vector<ms> try_takes;            // how long each try takes (the last entry repeats)
  int succeeds_on;                      // 1-based try that connects; 0 for never
  std::vector<ms> expected_try_starts;  // checked when not empty
  size_t expected_tries;
  bool accepted;
};

TEST(Watcher, TriesUntilThePortOpensOrTheDeadline) {
  std::vector<ms> every_quarter;
  // Tries 250 ms apart start at 0, 250 and so on up to 179 * 250 = 44750 ms. The next would start
  // at 45000, the deadline itself, so 180 fit.
  for (int i = 0; i < 180; ++i) every_quarter.push_back(ms(250 * i));
  // With tries of 1000 ms each round takes 1250 ms, so the 36th starts at 43750 and a 37th would
  // start at 45000, too late. The two edge cases differ by one millisecond: 44749 + 250 = 44999 is
  // still tried, 44750 + 250 = 45000 is not.
  const std::vector<WatchCase> cases = {
      {"open at once: one try, no pause", {0ms}, 1, {0ms}, 1, true},
      {"open on the fifth try", {0ms}, 5, {0ms, 250ms, 500ms, 750ms, 1000ms}, 5, true},
      {"never open, instant refusals: the last try starts at 44.75 s", {0ms}, 0, every_quarter, 180, false},
      {"never open, each try takes the full connect timeout", {1000ms}, 0, {}, 36, false},
      {"a try may begin just before the deadline", {44749ms, 0ms}, 0, {0ms, 44999ms}, 2, false},
      {"a try that would begin at the deadline is not made", {44750ms, 0ms}, 0, {0ms}, 1, false},
      {"the port opens on the last possible try", {0ms}, 180, {}, 180, true},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    std::vector<ms> starts;
    testing::CapturedOutput output;
    wait_for_backend(clock, [&] {
      starts.push_back(clock.elapsed());
      // Past the end of the list the index stays on the last entry: {44749ms, 0ms} gives the first
      // try 44749 ms and later ones none.
      const size_t i = std::min(starts.size() - 1, c.try_takes.size() - 1);
      // Time moves inside the try, so a slow connect uses up the deadline just as a pause does.
      clock.current += c.try_takes[i];
      return c.succeeds_on != 0 && starts.size() == static_cast<size_t>(c.succeeds_on);
    });
    output.restore();
    EXPECT_EQ(starts.size(), c.expected_tries) << c.what;
    if (!c.expected_try_starts.empty()) {
      EXPECT_EQ(starts, c.expected_try_starts) << c.what;
    }
    for (ms pause : clock.sleeps) EXPECT_EQ(pause, 250ms) << c.what;
    // Each failed try is followed by a pause, even the last one, while a successful try ends the
    // loop at once. Success on the fifth try gives 4 pauses, and 180 failures give 180.
    EXPECT_EQ(clock.sleeps.size(), c.accepted ? starts.size() - 1 : starts.size()) << c.what;
    if (c.accepted) {
      EXPECT_EQ(output.out(), "nimra: bundled backend is accepting connections\n") << c.what;
      EXPECT_EQ(output.err(), "") << c.what;
    } else {
      EXPECT_EQ(output.out(), "") << c.what;
      EXPECT_EQ(output.err(), "nimra: bundled backend did not open its port in time\n") << c.what;
    }
  }
}

// A loopback listener on a port of the system's choosing.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  explicit Listener(int backlog) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, which makes the kernel pick a free one. getsockname below reads back
    // which one it chose.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, backlog);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

TEST(ConnectionTest, ConnectsToAListenerAndNotToAClosedPort) {
  std::string closed_address;
  {
    // The inner scope closes the listener, which leaves an address whose port was open a moment
    // ago and now refuses.
    Listener listener(16);
    EXPECT_TRUE(can_connect(listener.address(), 1000ms));
    closed_address = listener.address();
  }
  EXPECT_FALSE(can_connect(closed_address, 1000ms));
  // Malformed addresses are answered with false, like a refusal, and not with an exception.
  EXPECT_FALSE(can_connect("no port here", 1000ms));
  EXPECT_FALSE(can_connect("127.0.0.1:notaport", 1000ms));
}

TEST(ConnectionTest, APortThatNeverAnswersIsGivenUp) {
  // A full accept queue drops further handshakes silently, like a filtering firewall.
  Listener listener(0);
  ASSERT_TRUE(can_connect(listener.address(), 1000ms));  // occupies the queue's one place
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(can_connect(listener.address(), 300ms));
  // The bound is loose so that a slow machine passes, yet far below the time the kernel would go
  // on retrying by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s) << "the connect was not bounded";
}

}  // namespace
}  // namespace nimra::backend
