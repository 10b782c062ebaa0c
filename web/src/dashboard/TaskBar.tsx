// The task box under the editor with Attach, Run and Stop.
import { useRef } from 'preact/hooks';
import { readAttachments } from './attachments';
import { AttachmentChips } from './AttachmentChips';
import { attach, clearAttachments, dispatching, pendingImages, pendingTexts, runPicked, selected, stopAll, taskText } from './store';

export async function attachFrom(files: FileList | File[] | null | undefined): Promise<void> {
  if (files && files.length > 0) attach(await readAttachments(Array.from(files)));
}

export function TaskBar() {
  const picker = useRef<HTMLInputElement>(null);
  return (
    <div class="taskbar">
      <AttachmentChips images={pendingImages.value} texts={pendingTexts.value} onClear={clearAttachments} />
      <div class="taskbar-row">
        <textarea
          class="task-box"
          data-testid="task-box"
          rows={2}
          placeholder="Describe a task for the picked agents… (Ctrl+Enter to run)"
          value={taskText.value}
          onInput={(e) => (taskText.value = (e.target as HTMLTextAreaElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && e.ctrlKey) {
              e.preventDefault();
              void runPicked();
            }
          }}
          onPaste={(e) => void attachFrom(e.clipboardData?.files)}
          onDrop={(e) => {
            if (e.dataTransfer?.files.length) {
              e.preventDefault();
              void attachFrom(e.dataTransfer.files);
            }
          }}
        />
        <div class="taskbar-actions">
          <input ref={picker} type="file" multiple hidden onChange={(e) => void attachFrom((e.target as HTMLInputElement).files)} />
          <button class="btn" onClick={() => picker.current?.click()} title="Attach files to the next run">
            📎 Attach
          </button>
          <button class="btn btn-primary" data-testid="run-button" disabled={dispatching.value} onClick={() => void runPicked()}>
            {dispatching.value ? 'Running…' : `▶ Run (${selected.value.size})`}
          </button>
          <button class="btn btn-danger" data-testid="stop-all" onClick={stopAll}>
            ■ Stop
          </button>
        </div>
      </div>
    </div>
  );
}
