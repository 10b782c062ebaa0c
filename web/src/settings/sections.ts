// Views that other parts of the interface show inside a Settings tab (the fabric topology,
// verification runs, cost scripts, plugins...). Each registers itself; the dialog shows the
// registered sections under the tab's own fields.
import { ComponentType } from 'preact';

export type SettingsTabId =
  | 'providers'
  | 'ragFabric'
  | 'workPackages'
  | 'verification'
  | 'capacityTiers'
  | 'cliTools'
  | 'general'
  | 'appearance'
  | 'keybindings'
  | 'costEngine'
  | 'plugins';

const sections = new Map<SettingsTabId, ComponentType[]>();

export function registerSettingsSection(tab: SettingsTabId, view: ComponentType): void {
  sections.set(tab, [...(sections.get(tab) ?? []), view]);
}

export const sectionsFor = (tab: SettingsTabId): ComponentType[] => sections.get(tab) ?? [];
