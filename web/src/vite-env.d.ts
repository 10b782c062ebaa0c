/// <reference types="vite/client" />

// Monaco's clipboard service, whose WebKit gesture workaround the editor switches off.
declare module 'monaco-editor/esm/vs/platform/clipboard/browser/clipboardService.js' {
  export class BrowserClipboardService {
    installWebKitWriteTextWorkaround(): void;
  }
}
