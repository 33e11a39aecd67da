/*
 * Drives the updater plugin the way a page would, with the network replaced by canned answers and
 * with keys, package and install folder made afresh for each test. A request goes in through
 * invoke(), the plugin fetches through FakeHttp, and the outcome comes back in a Call, which holds
 * the final answer and the channel messages. Install tests run a check first, because the offer it
 * leaves in the plugin is what gets installed. Work may finish on another thread, so tests wait on
 * the responder before reading results.
 */
#include "framework/updater/updater_plugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake_app.h"
#include "framework/updater/minisign.h"
#include "updater_test_support.h"

namespace nimra::updater {
namespace {

using namespace test;  // NOLINT
using nlohmann::json;
using std::chrono::seconds;

// Both addresses are only keys into FakeHttp's map and are compared as whole strings. The manifest
// address must stay https, because one test passes it through the settings parser.
constexpr const char* kManifestUrl = "https://updates.test/nimra/releases/latest/download/latest.json";
constexpr const char* kPackageUrl = "https://updates.test/nimra/releases/download/v0.2.0/nimra.tar.gz";

// Serves canned bodies in chunks; a gated address holds its answer until released (or cancelled).
class FakeHttp : public HttpClient {
 public:
  struct Answer {
    std::string body;
    std::string error;  // non-empty: the request fails with it
    // When false, the sink is started with no length, as for a server that does not give one.
    bool announce_length = true;
    bool gated = false;
  };
  static Answer ok(std::string body) { return make(std::move(body), "", true, false); }
  static Answer failing(std::string why) { return make("", std::move(why), true, false); }
  static Answer unsized(std::string body) { return make(std::move(body), "", false, false); }
  // The wait happens before the sink is started, so a held download has delivered nothing, not
  // even its length.
  static Answer held(std::string body) { return make(std::move(body), "", true, true); }
  static Answer make(std::string body, std::string why, bool length, bool gated) {
    Answer a;
    a.body = std::move(body);
    a.error = std::move(why);
    a.announce_length = length;
    a.gated = gated;
    return a;
  }

  // Plays one canned answer. The outcomes are tried in a fixed order: unknown address, gate,
  // configured error, size bound, and only then the sink, so a request that fails before that
  // point never starts it.
  Result<void> get(const HttpRequest& request, HttpSink& sink, const std::atomic<bool>& cancel) override {
    Answer answer;
    {
      std::unique_lock lock(mutex_);
      // Logged before the lookup, so that requests for unknown addresses are counted too. The
      // notify wakes wait_for_request().
      requests_.push_back(request.url);
      cv_.notify_all();
      auto it = answers_.find(request.url);
      if (it == answers_.end()) return error("the server answered HTTP 404");
      // Copied so that the lock can be dropped before the sink runs. The sink is the plugin's
      // code, and the test thread needs the same mutex for set(), requests() and release().
      answer = it->second;
      // The wait wakes every 10 ms because nothing signals cv_ when cancel is set; without the
      // time limit a cancelled download would sleep until release(). If both have happened, the
      // release wins.
      if (answer.gated) {
        while (!released_ && !cancel.load()) cv_.wait_for(lock, std::chrono::milliseconds(10));
        if (!released_) return error("it was cancelled");
      }
    }
    if (!answer.error.empty()) return error(answer.error);
    // A body exactly as large as the bound is accepted. A larger one fails before a single byte is
    // passed on.
    if (answer.body.size() > request.max_bytes) return error("the file is larger than the bound");
    if (!sink.start(answer.announce_length ? std::optional<uint64_t>(answer.body.size()) : std::nullopt)) {
      return error("the download was refused");
    }
    // A body of 10000 bytes goes out as 4096, 4096 and 1808. An empty body starts the sink but
    // sends no chunk.
    for (size_t at = 0; at < answer.body.size(); at += 4096) {
      const size_t n = std::min<size_t>(4096, answer.body.size() - at);
      if (!sink.chunk({answer.body.data() + at, n})) return error("the download was refused");
    }
    return {};
  }

  // Replaces any earlier answer for the address. A request already under way keeps the copy it
  // took.
  void set(const std::string& url, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[url] = std::move(answer);
  }
  void release() {
    std::lock_guard lock(mutex_);
    // The flag is not reset, so after one release later held answers pass straight through.
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Searches the whole log, so a request made before this call counts as well. It answers false
  // after ten seconds, which lets the test fail instead of hang.
  bool wait_for_request(const std::string& url) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, seconds(10),
                        [&] { return std::find(requests_.begin(), requests_.end(), url) != requests_.end(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
  bool released_ = false;
};

// What a test keeps of one request. The parts are shared pointers because the request's send
// function holds them too and may run on a worker thread after this object has gone; copies of a
// Call see the same state.
struct Call {
  std::shared_ptr<testing::RecordingResponder> responder = std::make_shared<testing::RecordingResponder>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::pair<uint64_t, json>>> messages =
      std::make_shared<std::vector<std::pair<uint64_t, json>>>();
  // Set to true to make every later channel message fail, as if the page had been closed.
  std::shared_ptr<std::atomic<bool>> page_gone = std::make_shared<std::atomic<bool>>(false);

  bool wait() { return responder->wait(std::chrono::milliseconds(20000)); }
  // Answers a copy taken under the lock, since messages may still be arriving.
  std::vector<std::pair<uint64_t, json>> sent() {
    std::lock_guard lock(*mutex);
    return *messages;
  }
};

class UpdaterPluginTest : public ::testing::Test {
 protected:
  // Keys, package and signature lie beside the app folder and not in it, so the snapshot covers
  // only what an install may change. The plugin is made last because it needs the key, the server
  // and the folder.
  void SetUp() override {
    app_dir = dir / "app";
    write_text(app_dir / "nimra", "#!/bin/sh\necho 0.1.0\n", fs::perms(0755));
    // The new package does not contain this file. That it is gone after an install shows the
    // folder was replaced and not merged.
    write_text(app_dir / "resources" / "old.txt", "old");
    before = snapshot(app_dir);

    key = make_key(dir, "release");
    other_key = make_key(dir, "other");
    std::string noise(20000, '\0');
    // Fills the noise with repeatable pseudo-random bytes that gzip can hardly shrink, so the
    // package is larger than one 4096-byte chunk. The 32-bit product wraps by design and the top
    // byte is used: from 99 the first state is 1873839200, which gives byte 111.
    uint32_t x = 99;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    package = make_archive({file_entry("nimra", "#!/bin/sh\necho 0.2.0\n", 0755), file_entry("resources/blob", noise)});
    write_text(dir / "package.tar.gz", package);
    // The timestamp is fixed because ATamperedTrustedCommentInstallsNothing searches for this
    // exact text. The call also leaves package.tar.gz.minisig in the folder, which
    // expect_failed_and_untouched() counts on.
    signature = sign(key, dir / "package.tar.gz", false, "timestamp:1700000000\tfile:nimra.tar.gz");

    http = std::make_shared<FakeHttp>();
    serve_manifest("0.2.0", signature);
    http->set(kPackageUrl, FakeHttp::ok(package));
    make_plugin();
  }

  // Replaces the current plugin and with it any offer it held, so a test must check again
  // afterwards. The settings go in directly, without setup().
  void make_plugin(std::optional<fs::path> install_dir = std::nullopt) {
    UpdaterDeps deps;
    deps.settings = UpdaterSettings{{kManifestUrl}, base64(key.pub_text()), std::nullopt};
    deps.http = http;
    deps.target = InstallTarget{install_dir.value_or(app_dir), "nimra"};
    // Must equal the platform name that serve_manifest() writes, or the check finds no package.
    deps.target_key = "linux-x86_64";
    plugin = std::make_unique<UpdaterPlugin>(std::move(deps));
  }

  // Publishes a manifest that points at the same package whatever the version. With no sig the
  // signature field is left out altogether, and extra has an effect only as "bare", which drops
  // the notes and the date.
  void serve_manifest(const std::string& version, const std::optional<std::string>& sig, const std::string& extra = "",
                      const std::string& url = kManifestUrl) {
    json entry = {{"url", kPackageUrl}};
    if (sig) entry["signature"] = base64(*sig);
    // The JSON library turns a braced list into an object when each element is a pair that begins
    // with a string, which is why the inner braces are doubled.
    json m = {{"version", version}, {"platforms", {{"linux-x86_64", entry}}}};
    if (extra != "bare") {
      m["notes"] = "Faster start";
      m["pub_date"] = "2025-03-01T12:00:00Z";
    }
    http->set(url, FakeHttp::ok(m.dump()));
  }

  // Hands the request straight to the plugin. The request carries the full "plugin:updater|check"
  // form, while handle() is given the bare command.
  Call invoke(const std::string& command, const std::string& args = "{}") {
    Call call;
    fw::InvokeRequest request;
    request.command = "plugin:updater|" + command;
    request.window_label = "chat";
    request.args_json = args;
    request.responder = call.responder;
    // Captures the shared pointers by value and not the Call, which is a local variable here and
    // is returned to the test.
    request.send_to_channel = [mutex = call.mutex, messages = call.messages, gone = call.page_gone](
                                  uint64_t id, std::string text) -> Result<void> {
      if (gone->load()) return error("the page is gone");
      std::lock_guard lock(*mutex);
      messages->emplace_back(id, json::parse(text));
      return {};
    };
    EXPECT_TRUE(plugin->handle(app, command, request)) << command;
    return call;
  }

  // Checks, expecting an offer; answers the check's JSON.
  json check_offer() {
    // A "null" answer, meaning no update, also counts as ok here, so a test that needs an offer
    // must look at the returned JSON.
    auto call = invoke("check");
    EXPECT_TRUE(call.wait());
    EXPECT_EQ(call.responder->kind(), "ok") << call.responder->text();
    return json::parse(call.responder->text());
  }

  // Channel 7 is the number that the progress test expects on each message. Without an earlier
  // successful check this is refused.
  Call install() { return invoke("download_and_install", R"({"onEvent": 7})"); }

  void expect_failed_and_untouched(Call& call, const std::string& message) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(call.wait());
    EXPECT_EQ(call.responder->kind(), "err");
    EXPECT_EQ(call.responder->text(), message);
    EXPECT_EQ(snapshot(app_dir), before);
    // Lists the parent folder too, so that a download or unpacked copy left beside the app is
    // noticed. A test that puts its own files there cannot use this helper.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"app", "other.key", "other.pub", "package.tar.gz",
                                                              "package.tar.gz.minisig", "release.key", "release.pub"}));
  }

  // Members are destroyed in reverse order, so the plugin goes first, while the app and the
  // temporary folder still exist.
  TempDir dir;
  fs::path app_dir;
  std::map<std::string, std::string> before;
  MinisignKey key, other_key;
  std::string package, signature;
  std::shared_ptr<FakeHttp> http;
  testing::FakeApp app;  // version 0.1.0
  std::unique_ptr<UpdaterPlugin> plugin;
};

TEST_F(UpdaterPluginTest, AnswersNullWhenTheOfferIsNotNewer) {
  // The running version is 0.1.0. Build metadata on the same version is not newer, while a
  // pre-release of a higher version is.
  const std::pair<const char*, bool> cases[] = {
      {"0.1.0", false}, {"0.0.9", false},       {"0.1.0-rc.1", false}, {"0.1.0+build.5", false},
      {"0.1.1", true},  {"0.2.0-beta.1", true}, {"1.0.0", true},
  };
  for (const auto& [version, newer] : cases) {
    serve_manifest(version, signature);
    auto call = invoke("check");
    ASSERT_TRUE(call.wait()) << version;
    ASSERT_EQ(call.responder->kind(), "ok") << version << ": " << call.responder->text();
    if (newer) {
      EXPECT_EQ(json::parse(call.responder->text())["version"], version);
    } else {
      EXPECT_EQ(call.responder->text(), "null") << version;
    }
  }
}

TEST_F(UpdaterPluginTest, OffersTheUpdateWithVersionsDateAndNotes) {
  EXPECT_EQ(check_offer(), json::parse(R"({"version": "0.2.0", "currentVersion": "0.1.0",
                                           "date": "2025-03-01T12:00:00Z", "body": "Faster start"})"));
  serve_manifest("0.3.0", signature, "bare");
  // Fields absent from the manifest must be absent from the answer as well; a null "date" or
  // "body" would make this comparison fail.
  EXPECT_EQ(check_offer(), json::parse(R"({"version": "0.3.0", "currentVersion": "0.1.0"})"));
}

TEST_F(UpdaterPluginTest, ReportsWhyACheckFailed) {
  const std::string second = "https://mirror.test/releases/latest/download/latest.json";
  struct Case {
    FakeHttp::Answer manifest;
    std::string message;
  };
  // One case for each stage: fetching, parsing and picking the platform's package. The last offers
  // 0.2.0, which is newer than 0.1.0, so the missing package decides the result.
  const std::vector<Case> cases = {
      {FakeHttp::failing("the server answered HTTP 503"),
       std::string("could not check for updates: the release manifest at ") + kManifestUrl +
           " cannot be fetched: the server answered HTTP 503"},
      {FakeHttp::ok("{not json"),
       std::string("could not check for updates: the release manifest is not valid JSON (") + kManifestUrl + ")"},
      {FakeHttp::ok(R"({"version": "0.2.0", "platforms": {"windows-x86_64": {"url": "https://h/x.msi"}}})"),
       "could not check for updates: the release 0.2.0 has no package for linux-x86_64"},
  };
  for (const auto& c : cases) {
    http->set(kManifestUrl, c.manifest);
    auto call = invoke("check");
    ASSERT_TRUE(call.wait());
    EXPECT_EQ(call.responder->kind(), "err");
    EXPECT_EQ(call.responder->text(), c.message);
    // Exactly one answer per request, also on failure.
    EXPECT_EQ(call.responder->answers(), 1);
  }
  // A failed check offers nothing to install.
  auto nothing = install();
  expect_failed_and_untouched(nothing, "could not install the update: no update is on offer; check for updates first");
}

TEST_F(UpdaterPluginTest, TriesTheEndpointsInOrder) {
  const std::string mirror = "https://mirror.test/nimra/releases/latest/download/latest.json";
  UpdaterDeps deps;
  deps.settings =
      UpdaterSettings{{"https://down.test/releases/latest/download/latest.json", mirror}, base64(key.pub_text()), {}};
  deps.http = http;
  deps.target = InstallTarget{app_dir, "nimra"};
  plugin = std::make_unique<UpdaterPlugin>(std::move(deps));
  // Only the mirror has a canned answer. The first address gets FakeHttp's 404, which must lead to
  // the next endpoint and not end the check.
  serve_manifest("0.4.0", signature, "", mirror);
  EXPECT_EQ(check_offer()["version"], "0.4.0");
  EXPECT_EQ(http->requests(),
            (std::vector<std::string>{"https://down.test/releases/latest/download/latest.json", mirror}));
}

TEST_F(UpdaterPluginTest, DownloadsWithProgressInOrderThenInstalls) {
  check_offer();
  auto call = install();
  ASSERT_TRUE(call.wait());
  ASSERT_EQ(call.responder->kind(), "ok") << call.responder->text();
  EXPECT_EQ(call.responder->text(), "null");

  const auto sent = call.sent();
  // Must stop the test when it fails, because front() and back() below need a message to exist.
  ASSERT_GE(sent.size(), 3u);
  for (const auto& [channel, message] : sent) EXPECT_EQ(channel, 7u);
  EXPECT_EQ(sent.front().second,
            json::parse(R"({"event": "Started", "data": {"contentLength": )" + std::to_string(package.size()) + "}}"));
  EXPECT_EQ(sent.back().second, json::parse(R"({"event": "Finished"})"));
  // Leaves out the first and last message. Each chunkLength is the size of that chunk and not a
  // running total, so their sum must equal the package size.
  uint64_t total = 0;
  for (size_t i = 1; i + 1 < sent.size(); ++i) {
    EXPECT_EQ(sent[i].second["event"], "Progress");
    total += sent[i].second["data"]["chunkLength"].get<uint64_t>();
  }
  EXPECT_EQ(total, package.size());
  EXPECT_GT(sent.size(), 3u);  // more than one chunk

  EXPECT_EQ(read_text(app_dir / "nimra"), "#!/bin/sh\necho 0.2.0\n");
  EXPECT_FALSE(fs::exists(app_dir / "resources" / "old.txt"));
  EXPECT_EQ(call.responder->answers(), 1);

  // Installed once; asking again does not install the same version twice.
  auto again = install();
  ASSERT_TRUE(again.wait());
  EXPECT_EQ(again.responder->text(),
            "could not install the update: 0.2.0 is already installed; restart Nimra to use it");
}

TEST_F(UpdaterPluginTest, StartsWithoutALengthWhenTheServerGivesNone) {
  http->set(kPackageUrl, FakeHttp::unsized(package));
  check_offer();
  auto call = install();
  ASSERT_TRUE(call.wait());
  ASSERT_EQ(call.responder->kind(), "ok") << call.responder->text();
  // Without a length the key is left out entirely, not sent as null or 0.
  EXPECT_EQ(call.sent().front().second, json::parse(R"({"event": "Started", "data": {}})"));
}

TEST_F(UpdaterPluginTest, InstallsALegacySignature) {
  // Signing again overwrites the signature file that SetUp made; the manifest is served anew with
  // the returned text.
  serve_manifest("0.2.0", sign(key, dir / "package.tar.gz", true));
  check_offer();
  auto call = install();
  ASSERT_TRUE(call.wait());
  EXPECT_EQ(call.responder->kind(), "ok") << call.responder->text();
  EXPECT_EQ(read_text(app_dir / "nimra"), "#!/bin/sh\necho 0.2.0\n");
}

TEST_F(UpdaterPluginTest, ATamperedPackageInstallsNothing) {
  std::string tampered = package;
  // Flips a single bit and keeps the size, so a length check could not notice the change.
  tampered[tampered.size() / 2] ^= 0x20;
  http->set(kPackageUrl, FakeHttp::ok(tampered));
  check_offer();
  auto call = install();
  expect_failed_and_untouched(
      call, "could not install the update: the update's signature is not valid: the file does not match its signature");
  EXPECT_EQ(call.sent().back().second["event"], "Finished");  // it was downloaded, then refused
}

TEST_F(UpdaterPluginTest, ATamperedTrustedCommentInstallsNothing) {
  // The leading newline matters: "untrusted comment: " contains the same words, and without it the
  // search could match inside that line.
  const std::string line = "\ntrusted comment: timestamp:1700000000";
  std::string changed = signature;
  const auto at = changed.find(line);
  ASSERT_NE(at, std::string::npos) << changed;
  // The package and its own signature stay as they were, so only the signature over the trusted
  // comment can fail.
  changed.replace(at, line.size(), "\ntrusted comment: timestamp:1900000000");
  serve_manifest("0.2.0", changed);
  check_offer();
  auto call = install();
  expect_failed_and_untouched(call,
                              "could not install the update: the update's signature is not valid: the trusted comment "
                              "does not match its signature");
}

TEST_F(UpdaterPluginTest, AMissingOrForeignSignatureIsNotEvenDownloaded) {
  // Both keys are parsed just for their ids, which the refusal message names. The id in the
  // signature lets the plugin refuse a foreign key before it has the package.
  auto other = parse_public_key(other_key.pub_text());
  auto ours = parse_public_key(key.pub_text());
  ASSERT_TRUE(other.ok() && ours.ok());
  struct Case {
    std::optional<std::string> signature;
    std::string message;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "could not install the update: the update has no signature"},
      {std::string(""), "could not install the update: the update has no signature"},
      {sign(other_key, dir / "package.tar.gz"),
       "could not install the update: the update's signature is not valid: the signature was made with a different "
       "key (key id " +
           key_id_text(other->key_id) + ", expected " + key_id_text(ours->key_id) + ")"},
      {std::string("untrusted comment: x\nnot a signature\n"),
       "could not install the update: the update's signature is not valid: the signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    serve_manifest("0.2.0", c.signature);
    // The check still makes an offer in each of these cases; the signature is judged when the
    // install is asked for.
    check_offer();
    auto call = install();
    ASSERT_TRUE(call.wait());
    EXPECT_EQ(call.responder->text(), c.message);
    EXPECT_EQ(snapshot(app_dir), before);
    // Not even "Started" may be sent, since no download begins.
    EXPECT_TRUE(call.sent().empty());
  }
  for (const auto& url : http->requests()) EXPECT_NE(url, kPackageUrl);
}

TEST_F(UpdaterPluginTest, RunsOneInstallAtATime) {
  // Holding the package keeps the first install at a known point for as long as the test needs.
  http->set(kPackageUrl, FakeHttp::held(package));
  check_offer();
  auto first = install();
  // Once the package has been requested, the first install is certain to be running when the
  // second is asked for.
  ASSERT_TRUE(http->wait_for_request(kPackageUrl));
  auto second = install();
  ASSERT_TRUE(second.wait());
  EXPECT_EQ(second.responder->kind(), "err");
  EXPECT_EQ(second.responder->text(), "could not install the update: another install of the update is already running");
  EXPECT_TRUE(second.sent().empty());
  // Refusing the second request must neither answer nor end the first.
  EXPECT_EQ(first.responder->answers(), 0);

  http->release();
  ASSERT_TRUE(first.wait());
  EXPECT_EQ(first.responder->kind(), "ok") << first.responder->text();
  EXPECT_EQ(first.responder->answers(), 1);
  EXPECT_EQ(second.responder->answers(), 1);
  EXPECT_EQ(read_text(app_dir / "nimra"), "#!/bin/sh\necho 0.2.0\n");
}

TEST_F(UpdaterPluginTest, AFailedInstallLetsTheNextOneRun) {
  http->set(kPackageUrl, FakeHttp::failing("the server answered HTTP 500"));
  check_offer();
  auto failed = install();
  expect_failed_and_untouched(failed, "could not download the update: the server answered HTTP 500");
  http->set(kPackageUrl, FakeHttp::ok(package));
  // No new check is made: the offer must survive a failed install, and the failed one must no
  // longer count as running.
  auto retried = install();
  ASSERT_TRUE(retried.wait());
  EXPECT_EQ(retried.responder->kind(), "ok") << retried.responder->text();
}

TEST_F(UpdaterPluginTest, KeepsInstallingWhenThePageHasGone) {
  check_offer();
  // The page goes away only after the install was asked for, so some messages may already have
  // arrived. The result must be the same whichever message is the first to fail.
  auto call = install();
  *call.page_gone = true;
  ASSERT_TRUE(call.wait());
  EXPECT_EQ(call.responder->kind(), "ok") << call.responder->text();
  EXPECT_EQ(read_text(app_dir / "nimra"), "#!/bin/sh\necho 0.2.0\n");
}

TEST_F(UpdaterPluginTest, ChecksItsArguments) {
  // With an offer in place, a call whose arguments were wrongly accepted could go on to install,
  // and the snapshot below would show it.
  check_offer();
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "missing"},
      {R"({"onEvent": "7"})", "expected a channel id"},
      {R"({"onEvent": -1})", "expected a channel id"},
      {R"({"onEvent": 1.5})", "expected a channel id"},
      {"[7]", "the arguments are not an object"},
      {"not json", "the arguments are not an object"},
  };
  for (const auto& [args, why] : cases) {
    auto call = invoke("download_and_install", args);
    ASSERT_TRUE(call.wait());
    EXPECT_EQ(call.responder->text(), std::string("invalid args `onEvent` for command `download_and_install`: ") + why);
  }
  EXPECT_EQ(snapshot(app_dir), before);
  // Commands the plugin does not know make handle() answer false.
  fw::InvokeRequest other;
  other.responder = std::make_shared<testing::RecordingResponder>();
  EXPECT_FALSE(plugin->handle(app, "download", other));
  EXPECT_FALSE(plugin->handle(app, "install", other));
  EXPECT_EQ(plugin->name(), "updater");
}

TEST_F(UpdaterPluginTest, FailsBeforeDownloadingWhenTheInstallFolderIsMissing) {
  make_plugin(dir / "no-such-folder");
  check_offer();
  auto call = install();
  // The shared checks also show that the missing folder was not created along the way.
  expect_failed_and_untouched(call, "could not install the update: the install folder " +
                                        (dir / "no-such-folder").string() + " cannot be found");
  for (const auto& url : http->requests()) EXPECT_NE(url, kPackageUrl);
}

// The shell's own facility takes its settings from the application at setup.
class ConfiguredApp : public testing::FakeApp {
 public:
  std::string settings = "null";
  // Only the name "updater" gets the settings; other names get the JSON text "null".
  std::string plugin_settings(std::string_view name) const override { return name == "updater" ? settings : "null"; }
};

TEST_F(UpdaterPluginTest, ReadsItsSettingsFromTheApplication) {
  UpdaterDeps deps;
  deps.http = http;
  deps.target = InstallTarget{app_dir, "nimra"};
  deps.target_key = "linux-x86_64";
  plugin = std::make_unique<UpdaterPlugin>(std::move(deps));
  ConfiguredApp configured;
  configured.settings = json{{"endpoints", {kManifestUrl}}, {"pubkey", base64(key.pub_text())}}.dump();
  // deps.settings was left unset, so setup() has to run before the first request for the plugin to
  // know its endpoints and key.
  plugin->setup(configured);
  EXPECT_EQ(check_offer()["version"], "0.2.0");
  auto call = install();
  ASSERT_TRUE(call.wait());
  EXPECT_EQ(call.responder->kind(), "ok") << call.responder->text();

  // Without usable settings every request says why.
  plugin = std::make_unique<UpdaterPlugin>(UpdaterDeps{});
  ConfiguredApp broken;
  broken.settings = R"({"endpoints": ["http://plain.test/latest.json"], "pubkey": ""})";
  // setup() does not report the bad settings to the test; the reason appears in the answer to the
  // next request.
  plugin->setup(broken);
  auto refused = invoke("check");
  ASSERT_TRUE(refused.wait());
  EXPECT_EQ(refused.responder->text(),
            "could not check for updates: the update settings are not usable: every update endpoint must be an https "
            "address");
}

TEST_F(UpdaterPluginTest, ExitCancelsARunningDownloadAndRefusesNewWork) {
  // The answer is held and never released, so cancelling is the only way this download can end.
  http->set(kPackageUrl, FakeHttp::held(package));
  check_offer();
  auto call = install();
  ASSERT_TRUE(http->wait_for_request(kPackageUrl));
  plugin->on_run_event(app, fw::RunEvent::Exit);  // joins the worker
  // There is no wait() here on purpose: the answer must have been given by the time on_run_event()
  // returns.
  EXPECT_EQ(call.responder->answers(), 1);
  EXPECT_EQ(call.responder->text(), "could not download the update: it was cancelled");
  EXPECT_EQ(snapshot(app_dir), before);

  auto late = invoke("check");
  ASSERT_TRUE(late.wait());
  EXPECT_EQ(late.responder->text(), "could not check for updates: the application is shutting down");
}

}  // namespace
}  // namespace nimra::updater
