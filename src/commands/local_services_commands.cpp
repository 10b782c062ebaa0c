// Local services: terminals, assistant sessions, windows, the LAN server, the tool server's asks.
#include "commands/bindings.hpp"

#include "antigravity_session/antigravity_session.hpp"
#include "claude_session/claude_session.hpp"
#include "display_phases/lan_server.hpp"
#include "display_phases/os_windows.hpp"
#include "fennix_server/asks.hpp"
#include "pty/terminal_commands.hpp"

namespace velto {

std::span<const CommandBinding> local_services_commands() {
  // The names must match kDispatchOrder letter for letter, since join_rows compares whole strings.
  // The rows carry no mode: over there start_lan_server is asynchronous, stop_lan_server
  // synchronous, and attach_window_to_cell is marked as waiting.
  static const CommandBinding kRows[] = {
      {"term_spawn", term_spawn_command},
      {"term_input", term_input_command},
      {"term_resize", term_resize_command},
      {"term_kill", term_kill_command},
      {"list_os_windows", list_os_windows_command},
      {"attach_window_to_cell", attach_window_to_cell_command},
      {"resolve_fennix_ask", resolve_fennix_ask_command},
      {"start_lan_server", start_lan_server_command},
      {"stop_lan_server", stop_lan_server_command},
      {"lan_server_status", lan_server_status_command},
      {"claude_session_start", claude_session_start_command},
      {"claude_session_cancel", claude_session_cancel_command},
      {"antigravity_session_start", antigravity_session_start_command},
      {"antigravity_session_cancel", antigravity_session_cancel_command},
  };
  // The span points into the static array, which is built on the first call and lives until the
  // program ends.
  return kRows;
}

}  // namespace velto
