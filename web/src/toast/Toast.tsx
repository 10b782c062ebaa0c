import { currentToast } from './toast';

export function Toast() {
  const line = currentToast.value;
  if (!line) return null;
  return (
    <div class={`toast toast-${line.kind}`} role="status" data-testid="toast" key={line.serial}>
      {line.text}
    </div>
  );
}
