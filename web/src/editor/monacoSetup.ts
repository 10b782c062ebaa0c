// The code editor's library, bundled with its background workers. Each worker is a script of
// the app's own assets, so nothing is fetched from elsewhere.
import * as monaco from 'monaco-editor';
import { BrowserClipboardService } from 'monaco-editor/esm/vs/platform/clipboard/browser/clipboardService.js';
import EditorWorker from 'monaco-editor/esm/vs/editor/editor.worker?worker';
import CssWorker from 'monaco-editor/esm/vs/language/css/css.worker?worker';
import HtmlWorker from 'monaco-editor/esm/vs/language/html/html.worker?worker';
import JsonWorker from 'monaco-editor/esm/vs/language/json/json.worker?worker';
import TsWorker from 'monaco-editor/esm/vs/language/typescript/ts.worker?worker';

export function workerFor(label: string): Worker {
  switch (label) {
    case 'json':
      return new JsonWorker();
    case 'css':
    case 'scss':
    case 'less':
      return new CssWorker();
    case 'html':
    case 'handlebars':
    case 'razor':
      return new HtmlWorker();
    case 'typescript':
    case 'javascript':
      return new TsWorker();
    default:
      return new EditorWorker();
  }
}

// In a WebKit page, Monaco's clipboard service starts a clipboard write on every click and
// keystroke anywhere in the page, so that a later copy from an extension's worker still counts
// as made during a gesture. This app runs no extensions, and each such start is a synchronous
// round trip to the window's clipboard, which held the page 35-55 ms at times (a Run's click).
// Copying still works: the editor's Copy goes through the page's copy event, and the service's
// own writes through the clipboard API or their fallback.
BrowserClipboardService.prototype.installWebKitWriteTextWorkaround = () => undefined;

(self as unknown as { MonacoEnvironment: monaco.Environment }).MonacoEnvironment = {
  getWorker: (_id: string, label: string) => workerFor(label),
};

export { monaco };
