// The command bridge on the shell's side: each script message of a page is decoded, checked
// (the window's label, the page's origin) and answered exactly once, on the GTK thread.
// The shell answers window commands and the file choosers itself; the rest go to the core.
#include <memory>
#include <variant>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "shell/desktop_shell.hpp"
#include "shell/gtk_thread.hpp"
#include "shell/page_globals.hpp"

namespace velto::shell {
namespace {

// A page's pending reply: the reply object and the JS context its value is made in, both
// referenced until the answer is sent (which may be minutes later, from the main loop).
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};
using ReplyHandle = std::shared_ptr<PendingReply>;

ReplyHandle hold_reply(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  return ReplyHandle(pending, [](PendingReply* held) {
    // The last holder may be a command thread; WebKit objects are released on the GTK thread.
    post_to_gtk([held] {
      webkit_script_message_reply_unref(held->reply);
      g_object_unref(held->context);
      delete held;
    });
  });
}

// Answers with one string, or null. Replies and events travel as their JSON text, parsed in
// the page: a JS object handed across would not keep its members in the order the core
// wrote them, and one string is the cheapest value to hand across.
void send_text(const PendingReply& pending, std::optional<std::string> json_text) {
  JSCValue* value = nullptr;
  if (json_text) {
    auto* text = new std::string(std::move(*json_text));
    GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, text);
    value = jsc_value_new_string_from_bytes(pending.context, bytes);
    g_bytes_unref(bytes);
  } else {
    value = jsc_value_new_null(pending.context);
  }
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
}

// A call's answer: the text of {"ok":true,"value":...} or {"ok":false,"error":...}.
void send_reply(const PendingReply& pending, std::string reply_text) { send_text(pending, std::move(reply_text)); }

// An "events" answer: the part's text, or null.
void send_events(const PendingReply& pending, std::optional<std::string> records) {
  send_text(pending, std::move(records));
}

std::string error_text(const ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : dump_compact(value);
}

int window_dimension(const json& options, const char* key, int fallback) {
  auto found = options.find(key);
  if (found == options.end() || !found->is_number()) return fallback;
  double value = found->get<double>();
  if (!(value >= 1)) return fallback;
  return value > 16384 ? 16384 : static_cast<int>(value);
}

// The page path a window may be opened on: a path of the app, or a URL of its own origin.
Result<std::string> window_page(const std::string& url) {
  if (webui::is_app_page(url)) return url.substr(webui::kAppOrigin.size() + 1);
  size_t colon = url.find(':');
  size_t slash = url.find_first_of("/?#");
  bool has_scheme = colon != std::string::npos && (slash == std::string::npos || colon < slash);
  if (has_scheme || url.starts_with("//")) return fail("only the app's own pages can be opened in a window: " + url);
  return url;
}

Result<ordered_json> create_webview_window(DesktopShell& shell, const json& args) {
  auto options = args.find("options");
  if (options == args.end() || !options->is_object()) return fail("missing required key options");
  auto label = options->find("label");
  if (label == options->end() || !label->is_string()) return fail("missing required key label");
  std::string url = options->value("url", std::string("index.html"));
  auto page = window_page(url);
  if (!page) return page.failure();
  webui::WindowSettings settings;
  settings.label = label->get<std::string>();
  settings.url = *page;
  settings.title = options->value("title", shell.context().product_name);
  settings.width = window_dimension(*options, "width", 800);
  settings.height = window_dimension(*options, "height", 600);
  auto opened = shell.open_window(settings);
  if (!opened) return opened.failure();
  return ordered_json(nullptr);
}

Result<ordered_json> run_shell_command(DesktopShell& shell, const std::string& cmd, const json& args) {
  if (cmd == "plugin:webview|create_webview_window") return create_webview_window(shell, args);
  return fail("Command " + cmd + " not found");
}

void invoke_core(ShellWindow& window, webui::InvokeMessage message, const ReplyHandle& handle) {
  Invocation invocation;
  invocation.command = message.cmd;
  invocation.payload = std::move(message.args);
  invocation.repeated = std::move(message.repeated);
  invocation.window = window.label;
  invocation.resolve = webui::answer_once(
      [handle](bool ok, const ordered_json& value) {
        std::string text = ok ? webui::reply_ok(value) : webui::reply_error(error_text(value));
        post_to_gtk([handle, text = std::move(text)]() mutable { send_reply(*handle, std::move(text)); });
      },
      "command " + message.cmd + " ended without a reply");
  DesktopShell* shell = window.shell;
  shell->when_set_up([shell, invocation]() mutable { dispatch(shell->app(), std::move(invocation)); });
}

void handle_message(ShellWindow& window, JSCValue* value, const ReplyHandle& handle) {
  auto answer = [&handle](const std::string& text) { send_reply(*handle, text); };
  if (!webui::window_may_call_core(window.label)) {
    answer(webui::reply_error("window `" + window.label + "` is not allowed to call commands"));
    return;
  }
  const char* uri = webkit_web_view_get_uri(window.view);
  if (uri == nullptr || !webui::is_app_page(uri)) {
    answer(webui::reply_error("only the app's own pages can call commands"));
    return;
  }
  char* text = jsc_value_to_json(value, 0);
  if (text == nullptr) {
    answer(webui::reply_error("malformed bridge message: not a JSON value"));
    return;
  }
  auto message = webui::decode_bridge_message(text);
  g_free(text);
  if (!message) {
    answer(webui::reply_error(message.error()));
    return;
  }
  if (auto* part = std::get_if<webui::MessagePart>(&*message)) {
    auto whole = window.parts.add(std::move(*part));
    if (!whole) return answer(webui::reply_error(whole.error()));
    if (!*whole) return answer(webui::reply_ok(nullptr));
    message = std::move(**whole);
  }
  DesktopShell& shell = *window.shell;
  if (auto* invoke = std::get_if<webui::InvokeMessage>(&*message)) {
    if (invoke->cmd == "select_folder" || invoke->cmd == "select_file") {
      // Answered when the chooser closes; the window stays usable only through it meanwhile.
      open_file_chooser(window, invoke->cmd == "select_folder", invoke->args,
                        [handle](Result<std::optional<std::string>> chosen) {
                          if (!chosen) return send_reply(*handle, webui::reply_error(chosen.error()));
                          send_reply(*handle, webui::reply_ok(*chosen ? ordered_json(**chosen) : ordered_json(nullptr)));
                        });
    } else if (webui::is_shell_command(invoke->cmd)) {
      auto result = run_shell_command(shell, invoke->cmd, invoke->args);
      answer(result ? webui::reply_ok(*result) : webui::reply_error(result.error()));
    } else {
      invoke_core(window, std::move(*invoke), handle);
    }
  } else if (auto* emit = std::get_if<webui::EmitMessage>(&*message)) {
    shell.deliver_event(emit->event, emit->payload);
    answer(webui::reply_ok(nullptr));
  } else if (auto* pull = std::get_if<webui::PullMessage>(&*message)) {
    shell.pull_events(window, pull->page,
                      [handle](std::optional<std::string> records) { send_events(*handle, std::move(records)); });
  } else if (auto* ready = std::get_if<webui::ReadyMessage>(&*message)) {
    shell.mark_ready(window, ready->page);
    answer(webui::reply_ok(nullptr));
  }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  handle_message(*window, value, hold_reply(value, reply));
  return TRUE;  // answered now or later, always exactly once
}

}  // namespace

void connect_bridge(ShellWindow& window) {
  webkit_user_content_manager_register_script_message_handler_with_reply(window.content, kBridgeHandler, nullptr);
  g_signal_connect(window.content, "script-message-with-reply-received::velto", G_CALLBACK(on_script_message),
                   &window);
}

}  // namespace velto::shell
