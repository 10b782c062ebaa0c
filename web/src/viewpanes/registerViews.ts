// Starts the views' background work and puts their sections into the Settings tabs.
import { CostEngineTab } from '../engines/CostEngineTab';
import { EnginesSection } from '../engines/EnginesSection';
import { VerificationTab } from '../engines/VerificationTab';
import { startEscalationFeed } from '../escalation/feed';
import { RagFabricSection } from '../fabric/RagFabricSection';
import { refreshViewSettings } from '../fabric/settingsSnapshot';
import { listenForPermissionAsks } from '../fennix/permissionAsks';
import { startScheduler } from '../orchestrations/scheduler';
import { detectSkills, loadPlugins } from '../plugins/pluginsState';
import { PluginsTab } from '../plugins/PluginsTab';
import { registerSettingsSection } from '../settings/sections';
import '../styles/views.css';

registerSettingsSection('ragFabric', RagFabricSection);
registerSettingsSection('ragFabric', EnginesSection);
registerSettingsSection('verification', VerificationTab);
registerSettingsSection('costEngine', CostEngineTab);
registerSettingsSection('plugins', PluginsTab);

export async function startViews(): Promise<void> {
  listenForPermissionAsks();
  startEscalationFeed();
  await refreshViewSettings();
  startScheduler();
  await loadPlugins();
  void detectSkills(true);
}
