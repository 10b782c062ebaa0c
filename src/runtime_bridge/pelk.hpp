// The pelk rotating proxy: an outside script ("rotating_proxy.py") that serves four
// providers on fixed loopback ports. Status and start; nothing here opens a cloud connection.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

#include "app/command.hpp"

namespace velto {

struct PelkPorts {
  uint16_t gemini = 8787;
  uint16_t openrouter = 8790;
  uint16_t mistral = 8791;
  uint16_t groq = 8792;
};

// The settings' "pelkPath" (unchanged) when set, else the default folder.
std::filesystem::path pelk_folder();

// The status record; the settings are loaded afresh. Never fails.
json pelk_status(const PelkPorts& ports = {});

CommandResult pelk_status_command(CommandCall& call);
CommandResult start_pelk_proxy_command(CommandCall& call);

}  // namespace velto
