// The preset catalog as last read, for the Work Packages pane and the model matrix's chips.
import { signal } from '@preact/signals';
import type { Preset } from './presets';

export const presets = signal<Preset[]>([]);
/** "Loading Holmvane presets...", the load error, "No preset catalog loaded." or empty once loaded. */
export const presetNote = signal('Loading Holmvane presets...');
export const presetWarnings = signal<string[]>([]);
