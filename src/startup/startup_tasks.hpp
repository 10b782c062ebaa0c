// The background tasks the set-up hook starts once every managed state is registered.
#pragma once

namespace velto {

class App;

// Builds the note index once from the configured notes folder and discards the result,
// success or error (a missing folder leaves the index unloaded, silently).
void auto_index_secondvelto(App& app);

// Runs auto_index_secondvelto on the executor and returns at once.
void start_secondvelto_auto_index(App& app);

// Emits "quarnex-tier-ready" with the hardware tier report; ends silently when the report
// cannot be built.
void announce_hardware_tier(App& app);

// Runs announce_hardware_tier on the executor and returns at once. `app` must outlive it
// (the application handle lives as long as the process).
void start_hardware_tier_announcement(App& app);

}  // namespace velto
