// The updater's libcurl client against a real HTTPS server on the loopback interface
// (tests/integration/updater/release_server.py) with authorities made by openssl for this run.

#include "framework/updater/http_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "updater_test_support.h"

namespace nimra::updater {
namespace {

using namespace test;  // NOLINT

// Keeps what the client hands over and steers the transfer through its return values: true lets it
// go on, false refuses it.
class RecordingSink : public HttpSink {
 public:
  bool start(std::optional<uint64_t> length) override {
    ++starts;
    content_length = length;
    return accept_start;
  }
  bool chunk(std::span<const char> data) override {
    ++chunks;
    body.append(data.data(), data.size());
    // The flag is raised from inside the transfer while accept_chunks can still be true, so the
    // client must stop because of the flag and not because of a refusal.
    if (cancel_after_first) cancel->store(true);
    return accept_chunks;
  }
  int starts = 0;
  int chunks = 0;
  std::optional<uint64_t> content_length;
  std::string body;
  bool accept_start = true;
  bool accept_chunks = true;
  bool cancel_after_first = false;
  // Null until get() points it at the fixture's flag; chunk() dereferences it when
  // cancel_after_first is set.
  std::atomic<bool>* cancel = nullptr;
};

// The certificates, the served files and the two servers are made once and shared by the tests
// through static members. The cancel flag belongs to the fixture object, so each test starts with
// it false.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_EQ(run({"/usr/bin/python3", NIMRA_RELEASE_SERVER, "pki", dir_->path().string(), "--name", "good"}), 0);
    ASSERT_EQ(run({"/usr/bin/python3", NIMRA_RELEASE_SERVER, "pki", dir_->path().string(), "--name", "other"}), 0);
    ASSERT_EQ(run({"/usr/bin/python3", NIMRA_RELEASE_SERVER, "pki", dir_->path().string(), "--name", "wronghost",
                   "--host", "updates.example.invalid"}),
              0);
    fs::create_directories(*dir_ / "root");
    // A fixed seed gives the same bytes on each run. Unsigned arithmetic wraps, and the top byte
    // of the state is kept: 7 turns into 3429651764, whose top byte is 0xCC. The 300000 bytes also
    // exceed the 100000 limit used further down.
    std::string data(300000, '\0');
    uint32_t x = 7;
    for (char& c : data) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    write_text(*dir_ / "root" / "package.bin", data);
    write_text(*dir_ / "root" / "empty", "");
    good_port_ = start_server("good", &good_pid_);
    wronghost_port_ = start_server("wronghost", &wronghost_pid_);
  }
  static void TearDownTestSuite() {
    for (pid_t pid : {good_pid_, wronghost_pid_}) {
      // A pid stays 0 when a failed ASSERT ends the setup early, and a failed fork gives -1.
      // kill() would take 0 as the whole process group and -1 as every process it may signal, so
      // both are skipped. waitpid() then reaps the stopped server.
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
    delete dir_;
  }

  // Runs the release server in a child process and returns the port found in its port file. The
  // certificates and the root folder must exist by then.
  static int start_server(const std::string& name, pid_t* pid_out) {
    const fs::path port_file = *dir_ / (name + ".port");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a crashed test leaves no server behind
      const std::string root = (*dir_ / "root").string(), cert = (*dir_ / (name + "-server.pem")).string(),
                        key = (*dir_ / (name + "-server.key")).string(), port = port_file.string();
      ::execlp("/usr/bin/python3", "/usr/bin/python3", NIMRA_RELEASE_SERVER, "serve", "--root", root.c_str(), "--cert",
               cert.c_str(), "--key", key.c_str(), "--port-file", port.c_str(), nullptr);
      ::_exit(127);
    }
    *pid_out = pid;
    // fork() returns before the server is ready, so the parent looks for the port file every 50
    // ms, at most 200 times, which is about 10 seconds.
    for (int i = 0; i < 200 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::stoi(read_text(port_file));
  }

  // Port 0 means the good server. Its port is read at the time of the call, because it is not
  // known before the suite's setup.
  static std::string url(const std::string& path, int port = 0) {
    return "https://127.0.0.1:" + std::to_string(port ? port : good_port_) + "/" + path;
  }
  static std::string package() { return read_text(*dir_ / "root" / "package.bin"); }

  std::shared_ptr<HttpClient> trusting(const std::string& name) {
    return make_curl_client({"nimra-updater-test", (*dir_ / (name + "-ca.pem")).string()});
  }
  // Gives the sink and the client the same flag, so a sink can cancel its own transfer. The
  // default limit of 1 << 24 = 16777216 bytes lies well above the package's 300000.
  Result<void> get(HttpClient& client, const std::string& address, RecordingSink& sink, uint64_t max = 1 << 24) {
    sink.cancel = &cancel;
    return client.get({address, max, 30}, sink, cancel);
  }

  static TempDir* dir_;
  static int good_port_, wronghost_port_;
  static pid_t good_pid_, wronghost_pid_;
  std::atomic<bool> cancel{false};
};

TempDir* HttpClientTest::dir_ = nullptr;
int HttpClientTest::good_port_ = 0;
int HttpClientTest::wronghost_port_ = 0;
pid_t HttpClientTest::good_pid_ = 0;
pid_t HttpClientTest::wronghost_pid_ = 0;

TEST_F(HttpClientTest, DownloadsWithTheLengthAndInChunks) {
  auto client = trusting("good");
  RecordingSink sink;
  auto r = get(*client, url("slow/package.bin"), sink);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(sink.starts, 1);
  EXPECT_EQ(sink.content_length, package().size());
  EXPECT_GT(sink.chunks, 1);
  EXPECT_EQ(sink.body, package());
}

TEST_F(HttpClientTest, AChunkedAnswerHasNoLength) {
  RecordingSink sink;
  auto r = get(*trusting("good"), url("chunked/package.bin"), sink);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(sink.starts, 1);
  // Chunked transfer encoding announces no size, so start() still runs once but gets nullopt.
  EXPECT_FALSE(sink.content_length.has_value());
  EXPECT_EQ(sink.body, package());
}

TEST_F(HttpClientTest, AnEmptyBodyStillStarts) {
  RecordingSink sink;
  auto r = get(*trusting("good"), url("empty"), sink);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(sink.starts, 1);
  // A known length of 0 must arrive as 0, not as nullopt, and chunk() is not called at all.
  EXPECT_EQ(sink.content_length, 0u);
  EXPECT_EQ(sink.chunks, 0);
}

TEST_F(HttpClientTest, TrustsOnlyKnownAuthorities) {
  // The normal build: the system's authorities only, which never signed the test server.
  auto system_only = make_curl_client({"nimra-updater-test", std::nullopt});
  auto other = trusting("other");
  for (auto* client : {system_only.get(), other.get()}) {
    RecordingSink sink;
    auto r = get(*client, url("package.bin"), sink);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
    // The handshake fails before there is an answer, so the sink must not have been started.
    EXPECT_EQ(sink.starts, 0);
  }
}

TEST_F(HttpClientTest, ChecksTheHostName) {
  RecordingSink sink;
  // The client trusts the authority that signed this certificate, which leaves the host name as
  // the reason to fail.
  auto r = get(*trusting("wronghost"), url("package.bin", wronghost_port_), sink);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("the server's certificate could not be verified"), std::string::npos) << r.error();
  EXPECT_EQ(sink.starts, 0);
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyToHttps) {
  auto client = trusting("good");
  RecordingSink ok;
  auto followed = get(*client, url("redirect/1?to=" + url("package.bin")), ok);
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(ok.body, package());

  // The first hop is valid https in each case; the target's scheme alone must end the transfer,
  // and the redirect itself must not start the sink.
  for (const std::string& to : {"http://127.0.0.1:" + std::to_string(good_port_) + "/package.bin",
                                std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/x")}) {
    RecordingSink sink;
    auto r = get(*client, url("redirect/1?to=" + to), sink);
    ASSERT_FALSE(r.ok()) << to;
    EXPECT_EQ(r.error(), "the server redirected to an address that is not https") << to;
    EXPECT_EQ(sink.starts, 0);
  }
}

TEST_F(HttpClientTest, RefusesPlainHttpBeforeConnecting) {
  RecordingSink sink;
  // A server does listen on this port, so the exact text matters: it shows that the address check
  // failed and not the exchange with the server.
  auto r = get(*trusting("good"), "http://127.0.0.1:" + std::to_string(good_port_) + "/package.bin", sink);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the address is not https");
}

TEST_F(HttpClientTest, SucceedsOnlyWithStatus200) {
  auto client = trusting("good");
  // 204 is a success in HTTP terms but brings no file, so it fails like the others. No error page
  // may reach the sink as data.
  for (const auto& [path, status] : std::vector<std::pair<std::string, int>>{
           {"missing", 404}, {"status/500", 500}, {"status/403", 403}, {"status/204", 204}}) {
    RecordingSink sink;
    auto r = get(*client, url(path), sink);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), "the server answered HTTP " + std::to_string(status)) << path;
    EXPECT_EQ(sink.chunks, 0) << path;
  }
}

TEST_F(HttpClientTest, BoundsTheBodyWithAndWithoutALength) {
  auto client = trusting("good");
  // With a length the excess can be known from the headers; without one it shows only as the bytes
  // are counted. In both cases the sink may hold no more than the limit.
  for (const char* path : {"package.bin", "chunked/package.bin"}) {
    RecordingSink sink;
    auto r = get(*client, url(path), sink, 100000);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), "the file is larger than 100000 bytes") << path;
    EXPECT_LE(sink.body.size(), 100000u) << path;
  }
  RecordingSink exact;
  // The limit is inclusive: 300000 bytes pass with a limit of 300000.
  EXPECT_TRUE(get(*client, url("package.bin"), exact, package().size()).ok());
}

TEST_F(HttpClientTest, StopsWhenCancelledOrRefused) {
  auto client = trusting("good");
  RecordingSink cancelled;
  cancelled.cancel_after_first = true;
  // The slow path leaves data outstanding when the first chunk raises the flag, so the body must
  // end up shorter than the package.
  auto r = get(*client, url("slow/package.bin"), cancelled);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "it was cancelled");
  EXPECT_LT(cancelled.body.size(), package().size());

  // The first transfer left the flag set. Without this reset the second would end as cancelled and
  // never show the refusal.
  cancel = false;
  RecordingSink refused;
  refused.accept_chunks = false;
  auto r2 = get(*client, url("package.bin"), refused);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error(), "the download was refused");
}

}  // namespace
}  // namespace nimra::updater
