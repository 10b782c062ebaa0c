// Every character beyond ASCII that the page's own texts use is drawn by a font the set-up
// installs (scripts/setup.sh), so no button or label shows an empty box. The fonts are asked
// through fontconfig, as the web view's text drawing does.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const web = join(root, 'web');
const setupScript = join(root, 'scripts', 'setup.sh');

function have(program, args) {
  try {
    execFileSync(program, args, { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

function sourceFiles(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx|css)$/.test(entry.name) ? [path] : [];
  });
}

// Comments are not shown: block comments, and line comments that start a line or follow a
// space (so "http://" in a string stays).
const withoutComments = (text) => text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|\s)\/\/.*$/gm, '$1');

// Selectors and joiners change how the character before them is drawn; they have no glyph.
const drawn = (code) => !(code >= 0xfe00 && code <= 0xfe0f) && !(code >= 0x200b && code <= 0x200d);

/** Character → the files it appears in, for every drawn character beyond ASCII. */
function pageCharacters() {
  const files = [...sourceFiles(join(web, 'src')), join(web, 'index.html'), join(web, 'popout.html')];
  const found = new Map();
  for (const file of files) {
    for (const char of withoutComments(readFileSync(file, 'utf8'))) {
      const code = char.codePointAt(0);
      if (code < 0x80 || !drawn(code)) continue;
      if (!found.has(char)) found.set(char, new Set());
      found.get(char).add(file.slice(web.length + 1));
    }
  }
  return found;
}

/** The font packages the set-up installs, as it lists them. */
function setupFontPackages() {
  const list = readFileSync(setupScript, 'utf8').match(/packages=\(([\s\S]*?)\)/);
  return (list?.[1] ?? '').split(/\s+/).filter((name) => name.startsWith('fonts-'));
}

/** Code point ranges of every font file of the packages, as fontconfig reads them. */
function coveredRanges(packages) {
  const ranges = [];
  for (const pkg of packages) {
    const fonts = execFileSync('dpkg', ['-L', pkg], { encoding: 'utf8' })
      .split('\n')
      .filter((path) => /\.(ttf|otf|ttc)$/i.test(path));
    for (const font of fonts) {
      const charset = execFileSync('fc-query', ['--format=%{charset}\n', font], { encoding: 'utf8' });
      for (const range of charset.split(/\s+/).filter(Boolean)) {
        const [from, to = from] = range.split('-').map((hex) => parseInt(hex, 16));
        ranges.push([from, to]);
      }
    }
  }
  return ranges;
}

const tools = have('fc-query', ['--version']) && have('dpkg', ['--version']);

describe('glyphs of the page', () => {
  it('are all drawn by the fonts the set-up installs', { skip: tools ? false : 'needs fc-query and dpkg' }, () => {
    const packages = setupFontPackages();
    assert.ok(packages.length > 0, 'the set-up lists no font package');
    const ranges = coveredRanges(packages);
    const missing = [...pageCharacters()]
      .filter(([char]) => {
        const code = char.codePointAt(0);
        return !ranges.some(([from, to]) => code >= from && code <= to);
      })
      .map(([char, files]) => `U+${char.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')} ${char} in ${[...files].join(', ')}`);
    assert.deepEqual(missing, []);
  });
});
