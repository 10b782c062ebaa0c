// Work handed to the GTK main thread from any thread.
#pragma once

#include <functional>

namespace velto::shell {

// Runs `work` on the GTK main loop (at once when called on that thread while it owns it).
void post_to_gtk(std::function<void()> work);

// Runs `work` on a later turn of the GTK main loop, even when called on that thread.
void defer_on_gtk(std::function<void()> work);

}  // namespace velto::shell
