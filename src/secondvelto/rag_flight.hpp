// Retrieval pre-flight and post-flight: an orchestrating client wraps a model call in them.
// Pre-flight gathers note and code hits and puts their recall blocks in front of the
// prompt; post-flight records the exchange in a journal. Both obey the policy envelope.
#pragma once

#include "app/command.hpp"

namespace velto {

// "rag_preflight" {prompt, workspace?, topK?, includeSecondVelto?, includeCode?, ragNodeId?,
// ragPolicy?}.
CommandResult rag_preflight_command(CommandCall& call);

// "rag_postflight" {prompt, response, workspace?, provider, ragNodeId?, ragPolicy?}: appends
// one record to "rag_postflight_records.jsonl" when the write policy allows.
CommandResult rag_postflight_command(CommandCall& call);

}  // namespace velto
