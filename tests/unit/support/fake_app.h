/*
 * Stands in for the framework's application handle, windows and responder, so that shell code can
 * run in a test without a desktop. FakeApp keeps its windows by label and gives them its Journal.
 * Window operations that go through act are refused or recorded and then change the window's
 * public fields, which queries read back without leaving a trace. Events go the other way:
 * handlers stored by on_event run when a test calls deliver. Tasks for the main thread run at once
 * in the caller, while delayed ones wait for run_timers.
 */
#pragma once

// Fakes of the framework's application handle and windows for the unit tests. They record
// what the shell asked for, in order, into one shared journal so tests can check the order of
// effects across windows and events ("dot.show", "emit nimra://hotkey \"kill\"", "exit 0").

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/app.h"

namespace nimra::testing {

class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Answers a copy made under the lock, so a test can walk through it while other threads go on
  // adding.
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// The fields have no lock, only the journal does, so a window is meant to be used by one thread at
// a time.
class FakeWindow : public fw::Window {
 public:
  FakeWindow(std::string label, std::shared_ptr<Journal> journal) : label_(std::move(label)), journal_(journal) {}

  // Knobs.
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  // Set by close or by a test. From then on act and query answer an error and FakeApp::window
  // answers nullptr, although the window stays in the map.
  bool destroyed = false;
  fw::PhysicalPosition position{};
  fw::PhysicalSize size{100, 100};
  double scale = 1.0;
  std::set<std::string> failing;  // operation names that answer an error ("show", "is_visible", ...)
  std::vector<fw::WindowEventHandler> handlers;

  const std::string& label() const override { return label_; }

  Result<void> show() override {
    return act("show", [&] { visible = true; });
  }
  Result<void> hide() override {
    return act("hide", [&] {
      visible = false;
      // Hiding takes the focus away, and show does not give it back; that needs set_focus.
      focused = false;
    });
  }
  Result<void> unminimize() override {
    return act("unminimize", [&] { minimized = false; });
  }
  Result<void> set_focus() override {
    return act("set_focus", [&] { focused = true; });
  }
  // Changes the fields without delivering an event to the handlers; a test that wants a close
  // request calls deliver. A second close answers "window destroyed".
  Result<void> close() override {
    return act("close", [&] {
      destroyed = true;
      visible = false;
    });
  }
  Result<bool> is_visible() override { return query("is_visible", visible); }
  Result<bool> is_focused() override { return query("is_focused", focused); }
  Result<bool> is_minimized() override { return query("is_minimized", minimized); }
  Result<fw::PhysicalPosition> outer_position() override { return query("outer_position", position); }
  Result<fw::PhysicalSize> outer_size() override { return query("outer_size", size); }
  Result<double> scale_factor() override { return query("scale_factor", scale); }
  // The journal entry carries the numbers, as in "dot.set_position 10,20", while failing is
  // searched for the bare "set_position", so a test can make the call fail whatever its arguments.
  Result<void> set_position(fw::PhysicalPosition p) override {
    return act(
        "set_position " + std::to_string(p.x) + "," + std::to_string(p.y), [&] { position = p; }, "set_position");
  }
  Result<void> set_size(fw::PhysicalSize s) override {
    return act(
        "set_size " + std::to_string(s.width) + "x" + std::to_string(s.height), [&] { size = s; }, "set_size");
  }
  Result<void> set_backdrop_from_screen(fw::PhysicalPosition at, fw::PhysicalSize s, const Tint& tint) override {
    char colour[16];
    // Two hex digits per channel: red 255, green 0, blue 16 and alpha 128 give ff001080.
    std::snprintf(colour, sizeof colour, "%02x%02x%02x%02x", tint.red, tint.green, tint.blue, tint.alpha);
    return act(
        "backdrop " + std::to_string(at.x) + "," + std::to_string(at.y) + " " + std::to_string(s.width) + "x" +
            std::to_string(s.height) + " #" + colour,
        [] {}, "backdrop");
  }
  // The pixels are ignored, so the journal shows the size and tint but not which picture was used.
  // In failing this is "backdrop picture", separate from "backdrop".
  Result<void> set_backdrop_from_picture(std::shared_ptr<SharedPixels>, fw::PhysicalSize s, const Tint& tint) override {
    char colour[16];
    std::snprintf(colour, sizeof colour, "%02x%02x%02x%02x", tint.red, tint.green, tint.blue, tint.alpha);
    return act(
        "backdrop picture " + std::to_string(s.width) + "x" + std::to_string(s.height) + " #" + colour, [] {},
        "backdrop picture");
  }
  Result<void> lay_on_backdrop(const fw::BackdropPatch& patch) override {
    return act(
        "lay " + std::to_string(patch.x) + "," + std::to_string(patch.y) + " " + std::to_string(patch.width) + "x" +
            std::to_string(patch.height),
        [] {}, "lay");
  }
  // The interface returns nothing, so the error is dropped here; a failing lift still shows in the
  // journal as "(failed)".
  void lift_backdrop_patch() override { (void)act("lift", [] {}); }
  // What snapshot_page answers: the page's picture as it would be cut to the area asked for.
  std::function<Result<fw::BackdropPatch>(fw::PhysicalPosition, fw::PhysicalSize)> snapshot;
  // Calls done before returning, on the caller's thread. The request is recorded even when no
  // snapshot is set and the answer is an error; destroyed and failing are not consulted.
  void snapshot_page(fw::PhysicalPosition at, fw::PhysicalSize s,
                     std::function<void(Result<fw::BackdropPatch>)> done) override {
    journal_->add(label_ + ".snapshot " + std::to_string(at.x) + "," + std::to_string(at.y) + " " +
                  std::to_string(s.width) + "x" + std::to_string(s.height));
    if (!snapshot) return done(error("no picture"));
    done(snapshot(at, s));
  }
  // hold_early_input's Escape, while the window holds what reaches it.
  std::function<void()> on_escape;
  bool holding_input = false;
  // Leaves no journal entry: a test looks at holding_input and can call on_escape itself to play
  // the key.
  Result<void> hold_early_input(std::function<void()> escape) override {
    on_escape = std::move(escape);
    holding_input = true;
    return {};
  }
  // on_escape stays set, so holding_input alone tells whether input is held.
  void release_early_input() override { holding_input = false; }
  Result<void> on_event(fw::WindowEventHandler handler) override {
    if (failing.count("on_event")) return error("subscription refused");
    handlers.push_back(std::move(handler));
    return {};
  }

  // Delivers an event as the framework would; answers whether a handler prevented a close.
  bool deliver(fw::WindowEvent event) {
    bool prevented = false;
    event.prevent_close = [&] { prevented = true; };
    for (auto& h : handlers) h(event);
    return prevented;
  }

 private:
  // The order of the checks decides what the journal shows. A destroyed window leaves no entry, a
  // failing operation leaves "dot.show (failed)" and skips the effect, and a successful one is
  // recorded before its effect runs.
  template <typename F>
  Result<void> act(const std::string& entry, F&& effect, const std::string& op = "") {
    const std::string name = op.empty() ? entry : op;
    if (destroyed) return error("window destroyed");
    if (failing.count(name)) {
      journal_->add(label_ + "." + entry + " (failed)");
      return error(name + " failed");
    }
    journal_->add(label_ + "." + entry);
    effect();
    return {};
  }
  // Writes nothing to the journal, so code that asks for the state more or less often does not
  // upset the order a test compares.
  template <typename T>
  Result<T> query(const std::string& name, const T& value) {
    if (destroyed) return error("window destroyed");
    if (failing.count(name)) return error(name + " failed");
    return value;
  }

  std::string label_;
  std::shared_ptr<Journal> journal_;
};

class FakeApp : public fw::AppHandle {
 public:
  FakeApp() : journal(std::make_shared<Journal>()) {}

  std::shared_ptr<Journal> journal;
  // std::less<> lets window() search with a string_view without building a string.
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;
  std::vector<std::pair<std::string, std::string>> events;  // (name, payload), in order
  // The broadcasts made as acts: "name payload kept" when one is kept for a page that
  // subscribes later, "name payload not kept" otherwise. They are in `events` as well.
  std::vector<std::string> acts;
  std::vector<std::string> handed_first;      // "event label" of each emit_all_first
  std::vector<std::function<void()>> timers;  // run_on_main_after, not yet run
  std::vector<fw::WindowSpec> created;
  // A failed broadcast leaves nothing in the journal or in events, but acts and handed_first are
  // filled before emit_all is called and so list it all the same.
  bool emit_fails = false;
  std::string create_fails_with;  // non-empty: create_window fails with this text
  std::optional<int> exit_code;
  bool restarted = false;
  bool compositor = true;                                             // what compositor_present() answers
  std::map<std::string, std::set<std::string>> failing_when_created;  // label -> FakeWindow::failing
  // What page_hears_for answers, by "label event"; a page not named here has taken every
  // event since long ago (its page loaded at start).
  std::map<std::string, std::optional<std::chrono::milliseconds>> hearing;
  std::string version_ = "0.1.0";
  std::string identifier_ = "com.nimra.desktop";

  // Adds a window; the four predeclared ones by default.
  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(label, journal);
    windows[label] = w;
    return w;
  }
  static std::unique_ptr<FakeApp> with_standard_windows() {
    auto app = std::make_unique<FakeApp>();
    for (const char* label : {"chat", "dot", "panel", "dashboard"}) app->add_window(label);
    return app;
  }

  std::shared_ptr<fw::Window> window(std::string_view label) override {
    auto it = windows.find(label);
    if (it == windows.end() || it->second->destroyed) return nullptr;
    return it->second;
  }
  // A failure leaves no trace in created or the journal. Of the spec only the label and the
  // visibility reach the new window; a test finds the rest in created.
  Result<std::shared_ptr<fw::Window>> create_window(const fw::WindowSpec& spec) override {
    if (!create_fails_with.empty()) return error(create_fails_with);
    created.push_back(spec);
    journal->add("create " + spec.label);
    auto w = add_window(spec.label);
    w->visible = spec.visible;
    // A test cannot reach a window before it exists, so its failures are named in advance and set
    // before the caller gets it.
    if (auto knobs = failing_when_created.find(spec.label); knobs != failing_when_created.end())
      w->failing = knobs->second;
    return std::shared_ptr<fw::Window>(w);
  }
  Result<void> emit_all(std::string_view event, std::string payload) override {
    // Held over both records, so that broadcasts from two threads appear in the same order in the
    // journal and in events.
    std::lock_guard lock(mutex_);
    if (emit_fails) return error("broadcast failed");
    journal->add("emit " + std::string(event) + " " + payload);
    events.emplace_back(std::string(event), std::move(payload));
    return {};
  }
  std::optional<std::chrono::milliseconds> page_hears_for(std::string_view label, std::string_view event) override {
    auto it = hearing.find(std::string(label) + " " + std::string(event));
    // A stored nullopt is passed on as it is, unlike a missing entry, which gives the ten minutes
    // below.
    if (it != hearing.end()) return it->second;
    return std::chrono::minutes(10);
  }
  Result<void> emit_all_first(std::string_view event, std::string payload, std::string_view first_label) override {
    {
      // The inner scope releases the lock before emit_all takes it again; std::mutex is not
      // recursive, so holding it would deadlock.
      std::lock_guard lock(mutex_);
      handed_first.push_back(std::string(event) + " " + std::string(first_label));
    }
    return emit_all(event, std::move(payload));
  }
  Result<void> emit_act(std::string_view event, std::string payload, bool keep_unheard) override {
    {
      std::lock_guard lock(mutex_);
      acts.push_back(std::string(event) + " " + payload + (keep_unheard ? " kept" : " not kept"));
    }
    return emit_all(event, std::move(payload));
  }
  void run_on_main(std::function<void()> task) override { task(); }
  void run_on_main_sync(const std::function<void()>& task) override {
    // Tasks from several threads run one at a time, as on a real main thread. The mutex is
    // recursive so that a task may call run_on_main_sync itself.
    std::lock_guard lock(main_mutex_);
    task();
  }
  // Matches run_on_main: whichever thread calls counts as the main one.
  bool on_main_thread() const override { return true; }
  // Kept until a test lets the time pass (run_timers).
  void run_on_main_after(uint32_t ms, std::function<void()> task) override {
    // The delay is kept in the journal alone; run_timers goes by the order of posting, so a 10 ms
    // task posted after a 500 ms one runs second.
    journal->add("after " + std::to_string(ms) + " ms");
    timers.push_back(std::move(task));
  }
  // Runs the delayed tasks posted so far, as if their time had come.
  void run_timers() {
    // Taken out of the member first: a task that posts another adds it to the emptied list, where
    // it waits for the next run_timers, and the list being walked does not change.
    auto due = std::move(timers);
    timers.clear();
    for (auto& task : due) task();
  }
  // The process goes on, so code after the call still runs in a test, unlike with a real exit.
  void exit(int code) override {
    journal->add("exit " + std::to_string(code));
    exit_code = code;
  }
  void restart() override {
    journal->add("restart");
    restarted = true;
  }
  bool compositor_present() override { return compositor; }
  const std::string& version() const override { return version_; }
  const std::string& identifier() const override { return identifier_; }

 private:
  // Taken by the broadcast methods only. Tests read events, acts and handed_first directly, so
  // threads that broadcast have to be finished by then.
  std::mutex mutex_;
  std::recursive_mutex main_mutex_;
};

// A responder that keeps what it was told; tests wait on it for late answers.
class RecordingResponder : public fw::Responder {
 public:
  void resolve(std::string json) override { answer("ok", std::move(json)); }
  void reject(std::string message) override { answer("err", std::move(message)); }

  int answers() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::string kind() const {
    std::lock_guard lock(mutex_);
    return kind_;
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // Returns true at once if an answer came before the call, because the condition is checked
  // before waiting; false means that the time ran out.
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return count_ > 0; });
  }

 private:
  void answer(std::string kind, std::string text) {
    std::lock_guard lock(mutex_);
    // The first answer is the one kept. Later ones only raise the count, so a test can check that
    // exactly one was given.
    if (++count_ == 1) {
      kind_ = std::move(kind);
      text_ = std::move(text);
    }
    cv_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
  std::string kind_;
  std::string text_;
};

}  // namespace nimra::testing
