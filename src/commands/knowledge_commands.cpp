// Workspace knowledge: the note and code indexes and retrieval.
#include "commands/bindings.hpp"

#include "secondvelto/status.hpp"

namespace velto {

std::span<const CommandBinding> knowledge_commands() {
  static const CommandBinding kRows[] = {
      {"secondvelto_status", secondvelto_status_command},
  };
  return kRows;
}

}  // namespace velto
