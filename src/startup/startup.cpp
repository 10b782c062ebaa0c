/*
 * Carries the process from its command line to its exit code. run deals first with the cases that
 * need no window of their own, the smoke report and the hand-over to a running window, and then
 * shows the start-up toast if asked, builds the context, installs the commands and enters the
 * shell. Its exits go through end_process, which skips destructors, so anything that must happen
 * at exit belongs there.
 */
#include "startup/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "app/app.hpp"
#include "commands/command_table.hpp"
#include "startup/setup.hpp"
#include "base/records.hpp"
#include "base/stdio_child.hpp"
#include "platform/startup_notification.hpp"
#include "platform/window_handover.hpp"

namespace velto {
namespace {

constexpr size_t kContextStackBytes = 8u * 1024u * 1024u;

// Shared between the caller's stack and the context thread without a lock: the thread fills in
// either context or error, and the caller reads them after the join.
struct ContextJob {
  const webui::AssetManifest* assets;
  std::optional<webui::AppContext> context;
  std::string error;
};

void* build_context_job(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  // An exception leaving a thread's entry function would terminate the process, so every one is
  // turned into text for the caller.
  try {
    job->context = webui::build_app_context(*job->assets);
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

[[noreturn]] void end_process(int code) {
  // Background tasks may still hold the application; the process ends without unwinding
  // them, as it would when the last window closes.
  std::fflush(nullptr);
  // Protocol servers (MCP, language servers) would otherwise outlive the process.
  process::kill_running_stdio_children();
  // _Exit runs no atexit handlers or static destructors and need not flush streams, hence the
  // explicit flush above.
  std::_Exit(code);
}

}  // namespace

bool automation_requested(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--automation") return true;
  }
  return false;
}

bool hand_over_to_running_window(const LocalBootIntent& intent) {
  if (!intent.open_local_chat) return false;
  auto running = platform::find_window_by_title(std::string(webui::kMainWindowTitle));
  if (!running) return false;
  platform::restore_and_raise(*running);
  // With "--startup" the existing window is still raised, but the result is false and this process
  // carries on; without it the result is true and run exits with code 0.
  return !intent.startup;
}

Result<webui::AppContext> build_context_on_own_thread(const webui::AssetManifest& assets) {
  ContextJob job{&assets, std::nullopt, {}};
  // Plain pthreads are used because std::thread has no way to ask for a stack size.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  int created = pthread_create(&thread, &attributes, build_context_job, &job);
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error number instead of setting errno, so that value goes to
  // strerror.
  if (created != 0) return fail("failed to spawn the context thread: " + std::string(std::strerror(created)));
  pthread_join(thread, nullptr);
  // After the join, an empty context means that the builder threw, and error holds the reason.
  if (!job.context) return fail(job.error);
  return std::move(*job.context);
}

void run(int argc, char** argv, const ShellEntry& shell, const webui::AssetManifest& assets) {
  std::vector<std::string> args(argv, argv + argc);
  // Checked before the boot intent is derived or stored, so a report run leaves both alone.
  if (auto report = scan_smoke_out(args)) end_process(write_startup_report(*report));

  LocalBootIntent intent = derive_boot_intent(args, read_greeting(greeting_file_path()));
  store_boot_intent(intent);

  if (hand_over_to_running_window(intent)) end_process(0);

  if (intent.startup) {
    // std::thread throws system_error when the system cannot create a thread; here that ends the
    // process with code 1.
    try {
      std::thread(platform::show_startup_toast).detach();
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "failed to spawn the notification thread: %s\n", e.what());
      end_process(1);
    }
  }

  ShellOptions options;
  options.automation = automation_requested(args);
  options.setup = [](App& app) { setup_app(app); };

  auto context = build_context_on_own_thread(assets);
  if (!context) {
    // The two kinds of failure are told apart by their text, so this prefix must match the message
    // in build_context_on_own_thread. A failed thread exits with 1, a failed build with 101.
    bool thread_failed = context.error().starts_with("failed to spawn");
    std::fprintf(stderr, "%s\n",
                 thread_failed ? context.error().c_str()
                               : ("the generated application context panicked during creation: " + context.error()).c_str());
    end_process(thread_failed ? 1 : 101);
  }

  // Lives until the process ends: tasks and the shell hold references to it.
  auto* app = new App();
  install_commands(*app);
  end_process(shell(*app, *context, options));
}

}  // namespace velto
