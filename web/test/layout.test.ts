import { beforeEach, describe, expect, it } from 'vitest';
import { announcedWidths, applyLayout, Columns, dashboardFromPointer, sidebarFromPointer, startWidth } from '../src/layout/layoutMath';
import { matchScore } from '../src/search/score';
import { cooldownEntry, formatTokens, meteredEntry, meterText, parseUsage, tokensOfPiece } from '../src/statusbar/usage';
import { defaultTheme, parseThemeRecord, themeVariables } from '../src/themes/themes';
import { readJson, readNumber, unreadableKeys, useStore } from '../src/storage/local';
import { MemoryStore } from './memoryStore';

const base: Columns = { sidebar: 248, dashboard: 420, dashboardCollapsed: false };

describe('splitters', () => {
  it.each([
    [50, 100],
    [250, 250],
    [900, 600],
  ])('left splitter at x=%i gives a rail of %i', (x, width) => expect(sidebarFromPointer(x)).toBe(width));

  it.each([
    [1500, 1600, 100],
    [1200, 1600, 400],
    [-300, 1600, 800],
    [1650, 1600, 100],
  ])('right splitter at x=%i (grid right %i) gives a stream column of %i', (x, right, width) =>
    expect(dashboardFromPointer(x, right)).toBe(width));

  it.each([
    [null, 248],
    [NaN, 248],
    [20, 100],
    [333, 333],
    [5000, 600],
  ])('starts the rail from the stored %s at %i', (stored, width) => expect(startWidth(stored, 248, [100, 600])).toBe(width));
});

describe('layouts', () => {
  it.each([
    ['editorFocus', 1600, { sidebar: 60, dashboard: 420, dashboardCollapsed: true }, { sidebarWidth: 60, dashboardWidth: 0 }],
    ['agentsFocus', 1601, { sidebar: 200, dashboard: 960, dashboardCollapsed: false }, { sidebarWidth: 200, dashboardWidth: 960 }],
    ['splitEqual', 1600, { sidebar: 530, dashboard: 530, dashboardCollapsed: false }, { sidebarWidth: 530, dashboardWidth: 530 }],
    ['reset', 1000, { sidebar: 248, dashboard: 420, dashboardCollapsed: false }, { sidebarWidth: 248, dashboardWidth: 420 }],
  ] as const)('%s in a window %i wide', (name, width, columns, announced) => {
    const out = applyLayout(name, { ...base, sidebar: 300 }, width);
    expect(out).toEqual(columns);
    expect(announcedWidths(out)).toEqual(announced);
  });
});

describe('search scores', () => {
  it.each([
    ['', 'anything', 1],
    ['run', 'Run Agents', 3 / 10 + 1],
    ['rna', 'Run Agents', 3 / 10],
    ['zz', 'Run Agents', 0],
    ['x', '', 0],
  ])('%j against %j', (q, t, score) => expect(matchScore(q, t)).toBeCloseTo(score));
});

describe('usage meter', () => {
  it.each([
    ['anthropic', 'claude'],
    ['claude-cli', 'claude'],
    ['agy', 'antigravity'],
    ['codex', 'codex'],
    ['openai', null],
    ['quarnex', null],
  ])('meters %s as %s', (p, entry) => expect(meteredEntry(p)).toBe(entry));

  it.each([
    ['gpt-run-1', 'openai'],
    ['gemini#2-run-1', 'gemini'],
    ['antigravity-run', 'antigravity'],
    ['codex', 'codex'],
    ['claude-run-2', 'claude'],
    ['quarnex-run-1', 'claude'],
  ])('charges a rate limit of %s to %s', (id, entry) => expect(cooldownEntry(id)).toBe(entry));

  it.each([
    ['', 1],
    ['abcd', 1],
    ['abcde', 2],
  ])('counts %j as %i tokens', (piece, n) => expect(tokensOfPiece(piece)).toBe(n));

  it.each([
    [999, '999'],
    [1500, '1k'],
    [2_500_000, '2.5M'],
  ])('formats %i as %s', (n, text) => expect(formatTokens(n)).toBe(text));

  it('reads stored meters and refuses damaged ones', () => {
    expect(parseUsage({ claude: { tokens: 5_000_000, runs: 2 } })!.claude).toEqual({ tokens: 5_000_000, runs: 2, limit: 10_000_000 });
    expect(meterText({ tokens: 5_000_000, runs: 2, limit: 10_000_000 })).toBe('5.0M / 10.0M (50%)');
    expect(parseUsage({ claude: { tokens: 'x', runs: 1 } })).toBeNull();
    expect(parseUsage([])).toBeNull();
  });
});

describe('themes', () => {
  it('applies the preset, then custom variables, then the overrides', () => {
    const vars = themeVariables({ baseId: 'nord', customVars: { '--panel': '#111111' }, accentOverride: '#ff0000', bgOverride: null });
    expect(vars[0]).toEqual(['--bg', '#2e3440']);
    expect(vars.slice(-2)).toEqual([['--panel', '#111111'], ['--accent', '#ff0000']]);
  });

  it.each([
    [{ baseId: 'light', customVars: {}, accentOverride: null, bgOverride: '#000' }, true],
    [{ baseId: 'solarized' }, false],
    [{ baseId: 'dark', accentOverride: 'red;}body{display:none' }, false],
    [{ baseId: 'dark', customVars: { color: '#fff' } }, false],
    ['dark', false],
  ])('reads the stored theme %j: %s', (value, ok) => expect(parseThemeRecord(value) !== null).toBe(ok));
});

describe('stored values', () => {
  let store: MemoryStore;
  beforeEach(() => {
    store = new MemoryStore();
    useStore(store);
  });

  it('reports a corrupted value once, drops it and reads the default', () => {
    store.setItem('zadoruza.theme.v1', '{"baseId": "dark"');
    store.setItem('zadoruza.layout.sidebar', 'wide');
    expect(readJson('zadoruza.theme.v1', parseThemeRecord, defaultTheme())).toEqual(defaultTheme());
    expect(readNumber('zadoruza.layout.sidebar')).toBeNull();
    expect(unreadableKeys.value).toEqual(['zadoruza.theme.v1', 'zadoruza.layout.sidebar']);
    expect(store.getItem('zadoruza.theme.v1')).toBeNull();
    expect(readNumber('zadoruza.layout.dashboard')).toBeNull();
    expect(unreadableKeys.value).toHaveLength(2);
  });
});
