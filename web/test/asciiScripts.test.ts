import { describe, expect, it } from 'vitest';
import { parseAst } from 'rollup/parseAst';
import { escapeRegexLiterals } from '../build/asciiScripts';

const run = (code: string): unknown => new Function(`return (${code});`)();
const escaped = (code: string): string => {
  const statement = `(${code});`;
  return escapeRegexLiterals(statement, parseAst(statement)).slice(1, -2);
};

describe('scripts escaped to ASCII', () => {
  // Each expression means the same once escaped. Only its patterns hold characters beyond
  // ASCII; the strings spell theirs as escapes, as esbuild leaves them.
  const cases: [string, string][] = [
    ['a letter in an alternative', '["\\u212f", "x"].map((s) => /^(π|ℯ)$/.test(s))'],
    ['a class of bullets', '"\\u2023 \\u2022 -".split(" ").map((s) => /^[\\*\\-+‣•]$/.test(s))'],
    ['an astral character, unicode mode', '[/^😀$/u.test("\\u{1f600}"), /^[😀x]$/u.test("\\u{1f600}"), /^.$/u.test("\\u{1f600}")]'],
    ['an astral character, code units', '[/^😀$/.test("\\u{1f600}"), /^[😀]{2}$/.test("\\u{1f600}")]'],
    ['a character escaped by its own backslash', '[/^\\π$/.test("\\u03c0"), /^\\π$/.test("\\\\\\u03c0")]'],
    ['an escaped backslash before a character', '[/^\\\\π$/.test("\\\\\\u03c0"), /^\\\\π$/.test("\\u03c0")]'],
    ['three backslashes before a character', '/^\\\\\\π$/.test("\\\\\\u03c0")'],
    ['a pattern built again from its text', 'new RegExp(/^π+$/.source).test("\\u03c0\\u03c0")'],
  ];
  it.each(cases)('%s', (_name, code) => {
    const out = escaped(code);
    expect(out).not.toMatch(/[^\x00-\x7f]/);
    expect(run(out)).toEqual(run(code));
  });

  it("leaves strings and raw templates as they are; a pattern's text spells the escape", () => {
    const code = '[String.raw`π\\n`, "é", /é/.source]';
    const out = escaped(code);
    expect(out).toBe('[String.raw`π\\n`, "é", /\\u00e9/.source]');
    expect(run(out)).toEqual(['π\\n', 'é', '\\u00e9']);
  });
});
