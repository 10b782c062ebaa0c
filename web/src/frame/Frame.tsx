import './frame.css';

// The interface frame: title bar, an empty work area and a status bar. The views fill it.
export function Frame({ product, inShell }: { product: string; inShell: boolean }) {
  return (
    <div class="frame">
      <header class="frame-title">{product}</header>
      <main class="frame-body" />
      <footer class="frame-status">{inShell ? 'desktop' : 'browser'}</footer>
    </div>
  );
}
