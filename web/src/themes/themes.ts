// The five theme presets, the stored theme record, and applying it to the document.

export const kThemeKey = 'zadoruza.theme.v1';
export const kThemeVars = [
  '--bg', '--bg-2', '--panel', '--panel-2', '--border', '--border-soft', '--text', '--text-dim',
  '--text-faint', '--accent', '--accent-2', '--green', '--amber', '--red', '--velto',
] as const;

export interface ThemePreset {
  id: string;
  label: string;
  editorTheme: 'vs' | 'vs-dark' | 'hc-black';
  colours: string[];
}

const preset = (id: string, label: string, editorTheme: ThemePreset['editorTheme'], colours: string): ThemePreset => ({
  id,
  label,
  editorTheme,
  colours: colours.split(' '),
});

export const kThemePresets: ThemePreset[] = [
  preset('dark', 'Dark (default)', 'vs-dark', '#15161a #1b1d23 #20232b #262a33 #313641 #2a2e37 #e8eaed #9aa2af #6b7280 #6ea8fe #8b7cf6 #4ade80 #fbbf24 #f87171 #c084fc'),
  preset('light', 'Light', 'vs', '#f5f5f5 #ffffff #ebebeb #e0e0e0 #c5c5c5 #d3d3d3 #1e1e1e #555555 #888888 #0066cc #6f42c1 #1a7f37 #d97706 #c0392b #8b3fd9'),
  preset('high-contrast', 'High Contrast', 'hc-black', '#000000 #0d0d0d #111111 #1a1a1a #ffffff #888888 #ffffff #dddddd #aaaaaa #ffff00 #00ffff #00ff00 #ffaa00 #ff4444 #ff88ff'),
  preset('midnight-blue', 'Midnight Blue', 'vs-dark', '#0d1117 #161b22 #1c2128 #21262d #30363d #21262d #e6edf3 #8b949e #6e7681 #58a6ff #bc8cff #3fb950 #d29922 #f85149 #d2a8ff'),
  preset('nord', 'Nord', 'vs-dark', '#2e3440 #3b4252 #434c5e #4c566a #5e6e82 #4c566a #eceff4 #d8dee9 #a0a8bb #88c0d0 #b48ead #a3be8c #ebcb8b #bf616a #b48ead'),
];

export interface ThemeRecord {
  baseId: string;
  customVars: Record<string, string>;
  accentOverride: string | null;
  bgOverride: string | null;
}

export const defaultTheme = (): ThemeRecord => ({ baseId: 'dark', customVars: {}, accentOverride: null, bgOverride: null });

const kColour = /^#[0-9a-fA-F]{3,8}$/;
const colourOrNull = (v: unknown): string | null | undefined =>
  v === null || v === undefined ? null : typeof v === 'string' && kColour.test(v) ? v : undefined;

/** A stored theme record, or null when it is not one (only colours reach the document). */
export function parseThemeRecord(value: unknown): ThemeRecord | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.baseId !== 'string' || !kThemePresets.some((p) => p.id === v.baseId)) return null;
  const accent = colourOrNull(v.accentOverride);
  const bg = colourOrNull(v.bgOverride);
  if (accent === undefined || bg === undefined) return null;
  const customVars: Record<string, string> = {};
  if (v.customVars !== undefined) {
    if (typeof v.customVars !== 'object' || v.customVars === null) return null;
    for (const [name, colour] of Object.entries(v.customVars)) {
      if (!name.startsWith('--') || typeof colour !== 'string' || !kColour.test(colour)) return null;
      customVars[name] = colour;
    }
  }
  return { baseId: v.baseId, customVars, accentOverride: accent, bgOverride: bg };
}

export const presetOf = (id: string): ThemePreset => kThemePresets.find((p) => p.id === id) ?? kThemePresets[0];

/** The variables a record sets, in the order they are applied: preset, custom, overrides. */
export function themeVariables(record: ThemeRecord): [string, string][] {
  const p = presetOf(record.baseId);
  const vars: [string, string][] = kThemeVars.map((name, i) => [name, p.colours[i]]);
  vars.push(...Object.entries(record.customVars));
  if (record.accentOverride) vars.push(['--accent', record.accentOverride]);
  if (record.bgOverride) vars.push(['--bg', record.bgOverride]);
  return vars;
}
