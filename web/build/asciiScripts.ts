// Every built script is plain ASCII. WebKit keeps a script's source as 8-bit text only when
// all of it fits in Latin-1; otherwise it widens the whole to UTF-16, and doing so again for
// the 3 MB editor chunk while the page ran held it 40-90 ms at once. esbuild (charset "ascii")
// escapes strings, plain templates and names, but leaves regular expression literals as they
// are (a few of the editor's language grammars have some); there \uXXXX matches the same
// character, so this pass escapes those (a pattern's `source` then spells the escape).
import type { Plugin } from 'vite';

const beyondAscii = /[^\x00-\x7f]/g;
// A character escaped by a backslash of its own (`\π`) gives that backslash to its escape.
const escapable = /(\\*)([^\x00-\x7f])/g;
const escape = (_: string, slashes: string, c: string) =>
  `${slashes.slice(slashes.length % 2)}\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`;

function regexSpans(node: unknown, spans: [number, number][]): void {
  if (!node || typeof node !== 'object') return;
  const n = node as { type?: string; regex?: unknown; start?: number; end?: number };
  if (n.type === 'Literal' && n.regex && n.start !== undefined && n.end !== undefined) spans.push([n.start, n.end]);
  else for (const child of Object.values(node)) regexSpans(child, spans);
}

/** `code` with the characters beyond ASCII in its regular expression literals escaped; `ast` is its ESTree. */
export function escapeRegexLiterals(code: string, ast: unknown): string {
  const spans: [number, number][] = [];
  regexSpans(ast, spans);
  let out = code;
  for (const [start, end] of spans.reverse()) out = out.slice(0, start) + out.slice(start, end).replace(escapable, escape) + out.slice(end);
  return out;
}

export function asciiScripts(): Plugin {
  return {
    name: 'ascii-scripts',
    apply: 'build',
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== 'chunk' || file.code.search(beyondAscii) < 0) continue;
        file.code = escapeRegexLiterals(file.code, this.parse(file.code));
        const left = file.code.search(beyondAscii);
        if (left >= 0) this.warn(`${file.fileName} keeps a character beyond ASCII at ${left}: WebKit holds it as UTF-16`);
      }
    },
  };
}
