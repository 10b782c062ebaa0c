// The application shell's own commands: settings, secrets, boot intent, files, run workspaces.
#include "commands/bindings.hpp"

#include "app/admin.hpp"
#include "app/boot_intent.hpp"
#include "app/file_commands.hpp"
#include "app/provider_secrets.hpp"
#include "app/settings.hpp"
#include "app/workspace_isolation.hpp"

namespace velto {

// reveal_path is marked as waiting and the two run workspace commands as asynchronous. The other
// 16 run on the command thread in order, so a save_settings has finished before a later
// load_settings begins.
std::span<const CommandBinding> shell_commands() {
  // A new command needs three edits: a row here, a row in kDispatchOrder and a higher
  // kCommandCount, which a static_assert compares with the length of the order. A name that is
  // only here stops the process when the table is first built, not when the command is called.
  static const CommandBinding kRows[] = {
      {"admin_verify", admin_verify_command},
      {"get_local_boot_intent", get_local_boot_intent_command},
      {"load_settings", load_settings_command},
      {"save_settings", save_settings_command},
      {"provider_status", provider_status_command},
      {"load_external_plugins", load_external_plugins_command},
      {"read_dir_contents", read_dir_contents_command},
      {"read_text_file", read_text_file_command},
      {"open_external_url", open_external_url_command},
      {"launch_desktop_shortcut", launch_desktop_shortcut_command},
      {"launch_gemini_fennix", launch_gemini_fennix_command},
      {"reveal_path", reveal_path_command},
      {"provider_secret_status", provider_secret_status_command},
      {"save_provider_secret", save_provider_secret_command},
      {"delete_provider_secret", delete_provider_secret_command},
      {"validate_provider_account_acl", validate_provider_account_acl_command},
      {"get_initial_workspace", get_initial_workspace_command},
      {"create_workspace", create_workspace_command},
      {"cleanup_workspace", cleanup_workspace_command},
  };
  return kRows;
}

}  // namespace velto
