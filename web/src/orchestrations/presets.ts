// The maker's command presets ("presets/PRESETS.yaml"), read line by line, and the command
// words a Smoke or Run executes. Commands run from an argument list, never through a shell.

export interface PresetInput {
  name: string;
  optional: boolean;
  description: string;
}

export interface Preset {
  id: string;
  label: string;
  group: string;
  tier: string;
  whatItDoes: string;
  command: string;
  workingDir: string;
  inputs: PresetInput[];
  output: string;
  quickSmoke: string;
}

const kKeys: Record<string, keyof Preset> = {
  id: 'id',
  label: 'label',
  group: 'group',
  tier: 'tier',
  what_it_does: 'whatItDoes',
  command: 'command',
  working_dir: 'workingDir',
  output: 'output',
  quick_smoke: 'quickSmoke',
};

const unquote = (v: string): string => {
  const t = v.trim();
  return t.length >= 2 && ((t[0] === '"' && t.at(-1) === '"') || (t[0] === "'" && t.at(-1) === "'")) ? t.slice(1, -1) : t;
};
const indentOf = (line: string): number => line.length - line.trimStart().length;

const blankPreset = (id: string): Preset => ({ id, label: '', group: '', tier: '', whatItDoes: '', command: '', workingDir: '', inputs: [], output: '', quickSmoke: '' });

export function parsePresets(source: string): { presets: Preset[]; warnings: string[] } {
  const lines = source.replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n').replace(/\t/g, '  ').split('\n');
  const presets: Preset[] = [];
  const warnings: string[] = [];
  let current: Preset | null = null;
  let input: PresetInput | null = null;
  let folding: { key: keyof Preset; indent: number; parts: string[] } | null = null;
  const endFold = () => {
    if (folding && current) (current[folding.key] as string) = folding.parts.join(' ');
    folding = null;
  };
  const close = () => {
    endFold();
    if (current) presets.push(current);
    current = null;
    input = null;
  };
  for (const raw of lines) {
    const trimmed = raw.trim();
    if (trimmed === '' || trimmed.startsWith('#')) continue;
    const indent = indentOf(raw);
    if (folding) {
      if (indent > folding.indent) {
        folding.parts.push(trimmed);
        continue;
      }
      endFold();
    }
    const start = /^-\s+id:\s*(.*)$/.exec(trimmed);
    if (start && indent < 4) {
      close();
      const id = unquote(start[1]);
      if (!id) {
        warnings.push('Skipped a preset without an id.');
        continue;
      }
      current = blankPreset(id);
      continue;
    }
    if (indent < 4 && trimmed.startsWith('- ')) {
      // A list entry that does not start with its id.
      close();
      warnings.push('Skipped a preset without an id.');
      continue;
    }
    if (!current) continue;
    const inputStart = /^-\s+name:\s*(.*)$/.exec(trimmed);
    if (inputStart && indent >= 6) {
      input = { name: unquote(inputStart[1]), optional: true, description: '' };
      current.inputs.push(input);
      continue;
    }
    const pair = /^([A-Za-z_]+):\s*(.*)$/.exec(trimmed);
    if (!pair) continue;
    const [, key, value] = pair;
    if (input && indent >= 8 && (key === 'optional' || key === 'description')) {
      if (key === 'optional') input.optional = unquote(value) !== 'false';
      else input.description = unquote(value);
      continue;
    }
    if (indent < 4) continue;
    if (key === 'inputs') {
      input = null;
      continue;
    }
    const field = kKeys[key];
    if (!field || field === 'inputs') continue;
    input = null;
    const v = value.trim();
    if (v === '>' || v === '|' || v === '>-' || v === '|-') folding = { key: field, indent, parts: [] };
    else (current[field] as string) = unquote(v);
  }
  close();
  const seen = new Set<string>();
  const unique: Preset[] = [];
  for (const p of presets) {
    if (seen.has(p.id)) {
      warnings.push(`${p.id}: duplicate preset id.`);
      continue;
    }
    seen.add(p.id);
    if (!p.label) warnings.push(`${p.id}: missing label.`);
    if (!p.group) warnings.push(`${p.id}: missing group.`);
    if (!p.command) warnings.push(`${p.id}: missing full command.`);
    if (!p.quickSmoke) warnings.push(`${p.id}: missing quick_smoke.`);
    unique.push(p);
  }
  return { presets: unique, warnings };
}

const kGroupOrder = ['PRICE-DATA', 'ACCURACY', 'AUDIT', 'ORCHESTRATE', 'STATUS'];

/** Groups in their shown order: the five known first, then the others alphabetically. */
export function groupOrder(groups: string[]): string[] {
  const unique = [...new Set(groups)];
  const known = kGroupOrder.filter((g) => unique.includes(g));
  const others = unique.filter((g) => !kGroupOrder.includes(g)).sort();
  return [...known, ...others];
}

export const tierLabel = (tier: string): string => (tier === 'opus' || tier === 'sonnet' ? tier : 'script');
export const isRealRun = (p: Preset): boolean => !p.command.includes('--dry-run') || p.id === 'run_worker' || p.id === 'e2e_game';

/** Spaces separate words; quotes group; a backslash in double quotes escapes the next character. */
export function splitWords(command: string): string[] {
  const words: string[] = [];
  let word = '';
  let inWord = false;
  let quote: '"' | "'" | null = null;
  for (let i = 0; i < command.length; i += 1) {
    const c = command[i];
    if (quote) {
      if (c === quote) quote = null;
      else if (c === '\\' && quote === '"' && i + 1 < command.length) word += command[++i];
      else word += c;
      continue;
    }
    if (c === '"' || c === "'") {
      quote = c;
      inWord = true;
    } else if (c === ' ') {
      if (inWord) words.push(word);
      word = '';
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push(word);
  return words;
}

/** The words with the given input values applied (the input's name is its flag). */
export function applyInputs(words: string[], inputs: PresetInput[], values: Record<string, string>): string[] {
  const out = [...words];
  for (const input of inputs) {
    const value = values[input.name];
    if (value === undefined || value.trim() === '') continue;
    const at = out.indexOf(input.name);
    if (at < 0) out.push(input.name, value);
    else if (at + 1 >= out.length || out[at + 1].startsWith('--')) out.splice(at + 1, 0, value);
    else out[at + 1] = value;
  }
  return out;
}

export const missingInputs = (p: Preset, values: Record<string, string>): string[] =>
  p.inputs.filter((i) => !i.optional && !(values[i.name] ?? '').trim()).map((i) => i.name);
