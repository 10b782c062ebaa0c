/*
 * Boxes each piece of work on the heap for GLib's C callbacks, which run it once and then free it.
 */
#include "shell/gtk_thread.hpp"

#include <glib.h>

namespace velto::shell {

void post_to_gtk(std::function<void()> work) {
  using Work = std::function<void()>;
  auto* boxed = new Work(std::move(work));
  // Null means the default context; a call from another thread does not wait for the work.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<Work*>(data); });
}

void defer_on_gtk(std::function<void()> work) {
  using Work = std::function<void()>;
  auto* boxed = new Work(std::move(work));
  // At idle priority, work already queued by post_to_gtk runs first.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<Work*>(data); });
}

}  // namespace velto::shell
