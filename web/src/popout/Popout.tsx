// The pop-out window: one stream, its override strip, its conversation and a reply box.
import { useRef } from 'preact/hooks';
import { readAttachments } from '../dashboard/attachments';
import { AttachmentChips } from '../dashboard/AttachmentChips';
import { RunOptionFields } from '../dashboard/RunOptionFields';
import { TurnView } from '../dashboard/TurnText';
import {
  agentMode,
  busy,
  escalate,
  found,
  images,
  placeholder,
  reply,
  seeded,
  send,
  status,
  stop,
  texts,
  title,
  turns,
  verifyCmd,
  workspace,
} from './popoutState';

export function Popout() {
  const picker = useRef<HTMLInputElement>(null);
  const enabled = seeded.value && found.value && !busy.value;
  const attach = async (files: FileList | null | undefined) => {
    if (!files?.length) return;
    const got = await readAttachments(Array.from(files));
    images.value = [...images.value, ...got.images];
    texts.value = [...texts.value, ...got.texts];
  };
  return (
    <div class="popout">
      <header class="popout-head">
        <span class="brand-mark">V</span>
        <span class="panel-title" data-testid="popout-title">
          {title}
        </span>
        <span class="spacer" />
        <span class="muted popout-status" data-testid="popout-status">
          {status}
        </span>
        <button class="icon-btn" title="Stop" onClick={stop}>
          ■
        </button>
      </header>
      <div class="override-strip">
        <RunOptionFields
          options={{ workspace, verifyCmd, agentMode, escalate }}
          verifyPlaceholder="verify command"
          onBrowseError={(message) => (status.value = message)}
        />
      </div>
      <div class="popout-body" data-testid="popout-body">
        {turns.value.map((t, i) => (
          <TurnView turn={t} key={i} />
        ))}
      </div>
      <div class="reply-bar">
        <AttachmentChips images={images.value} texts={texts.value} onClear={() => ((images.value = []), (texts.value = []))} />
        <div class="reply-row">
          <textarea
            class="reply-box"
            data-testid="popout-reply"
            rows={2}
            disabled={!enabled}
            placeholder={placeholder.value}
            value={reply.value}
            onInput={(e) => (reply.value = (e.target as HTMLTextAreaElement).value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.shiftKey) {
                e.preventDefault();
                void send();
              }
            }}
          />
          <input ref={picker} type="file" multiple hidden onChange={(e) => void attach((e.target as HTMLInputElement).files)} />
          <button class="icon-btn" disabled={!enabled} onClick={() => picker.current?.click()}>
            📎
          </button>
          <button class="icon-btn" disabled={!enabled} data-testid="popout-send" onClick={() => void send()}>
            ➤
          </button>
        </div>
      </div>
    </div>
  );
}
