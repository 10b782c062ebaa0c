// One run's stream: its header, override strip, retrieval and plan strips, conversation and
// reply bar. Everything the model says is shown as text.
import { useComputed } from '@preact/signals';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { toast } from '../toast/toast';
import { providerColour } from './agents';
import { readAttachments } from './attachments';
import { RunOptionFields } from './RunOptionFields';
import { AttachmentChips } from './AttachmentChips';
import { Panel } from './panel';
import { scheduleShelving, unshelve } from './panelShelf';
import { TurnView } from './TurnText';
import { isDone, notePath, planMark } from './runs';
import { activeTab, insertCode, popOut, sendTurn, stopPanel } from './store';

function OverrideStrip({ panel }: { panel: Panel }) {
  return (
    <div class="override-strip">
      <RunOptionFields options={panel} verifyPlaceholder="verify command" onBrowseError={(message) => toast(message, 'err')} />
    </div>
  );
}

function Strips({ panel }: { panel: Panel }) {
  const notes = panel.notes.value;
  const plan = panel.plan.value;
  return (
    <>
      {notes.length > 0 && (
        <details class="strip strip-notes">
          <summary>◈ {notes.length} SecondVelto notes attached</summary>
          <ul>
            {notes.map((n, i) => (
              <li key={i}>
                {notePath(n.path)} <span class="muted">{n.score.toFixed(2)}</span>
              </li>
            ))}
          </ul>
        </details>
      )}
      {plan.length > 0 && (
        <details class="strip strip-plan" open>
          <summary>
            ◧ plan — {plan.filter(isDone).length}/{plan.length} done
          </summary>
          <ul>
            {plan.map((s, i) => (
              <li key={i}>
                {planMark(s)} {String(s.title ?? s.text ?? '')}
              </li>
            ))}
          </ul>
        </details>
      )}
    </>
  );
}

function ReplyBar({ panel }: { panel: Panel }) {
  const picker = useRef<HTMLInputElement>(null);
  const busy = panel.busy.value;
  const send = () => {
    const text = panel.reply.value;
    const images = panel.images.value;
    const texts = panel.texts.value;
    if (!text.trim() && images.length === 0 && texts.length === 0) return;
    panel.reply.value = '';
    panel.images.value = [];
    panel.texts.value = [];
    void sendTurn(panel, text, text, images, texts);
  };
  const attach = async (files: FileList | null | undefined) => {
    if (!files?.length) return;
    const got = await readAttachments(Array.from(files));
    panel.images.value = [...panel.images.value, ...got.images];
    panel.texts.value = [...panel.texts.value, ...got.texts];
  };
  return (
    <div class="reply-bar">
      <AttachmentChips images={panel.images.value} texts={panel.texts.value} onClear={() => ((panel.images.value = []), (panel.texts.value = []))} />
      <div class="reply-row">
        <textarea
          class="reply-box"
          rows={1}
          disabled={busy}
          placeholder={busy ? 'Streaming…' : `Reply to ${panel.label}… (Enter to send)`}
          value={panel.reply.value}
          onInput={(e) => (panel.reply.value = (e.target as HTMLTextAreaElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              send();
            }
          }}
          onPaste={(e) => void attach(e.clipboardData?.files)}
        />
        <input ref={picker} type="file" multiple hidden onChange={(e) => void attach((e.target as HTMLInputElement).files)} />
        <button class="icon-btn" title="Attach" disabled={busy} onClick={() => picker.current?.click()}>
          📎
        </button>
        <button class="icon-btn" title="Send" disabled={busy} onClick={send}>
          ➤
        </button>
      </div>
    </div>
  );
}

export function StreamPanel({ panel, collapsed = false }: { panel: Panel; collapsed?: boolean }) {
  const status = panel.status.value;
  // Its classes follow the active tab without drawing it again: a panel drawn again is shown
  // (below), and the one a new Run takes the active tab from is mostly shelved far away, where
  // only its border would change. One whose turn has ended ("resting") is shelved while far
  // from the view (panelShelf.ts).
  const classes = useComputed(() => {
    const active = activeTab.value === panel.iid;
    const resting = !panel.busy.value && panel.status.value !== 'queued';
    return `stream-panel${active ? ' active' : ''}${resting ? ' resting' : ''}`;
  });
  // A panel that changes is shown, and measured again before it may be shelved again.
  const article = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    unshelve(article.current);
    scheduleShelving();
  });
  return (
    <article
      ref={article}
      id={`panel-${panel.iid}`}
      class={classes}
      style={{ '--agent': providerColour(panel.def.provider) }}
      data-testid="stream-panel"
      data-iid={panel.iid}
      data-status={status}
    >
      <header class="panel-head">
        <span class="card-dot" />
        <span class="panel-title">{panel.label}</span>
        <span class="panel-model">{panel.model || 'runtime default'}</span>
        <span class={`status status-${status}`} data-testid="panel-status">
          {status}
        </span>
        <span class="panel-actions">
          <button class="icon-btn" title="Stop this run" data-testid="panel-stop" onClick={() => stopPanel(panel)}>
            ■
          </button>
          {panel.def.canInsert && (
            <button class="icon-btn text" title="Insert code into the editor" onClick={() => insertCode(panel)}>
              ↧ insert
            </button>
          )}
          <button class="icon-btn" title="Pop out to a window" data-testid="panel-popout" onClick={() => void popOut(panel.iid, panel.label)}>
            ⇱
          </button>
        </span>
      </header>
      {!collapsed && (
        <>
          <OverrideStrip panel={panel} />
          <Strips panel={panel} />
          <div class="panel-body" data-testid="panel-body">
            {panel.turns.value.length === 0 && <div class="muted empty-turns">No messages yet.</div>}
            {panel.turns.value.map((t, i) => (
              <TurnView turn={t} key={i} />
            ))}
          </div>
          <ReplyBar panel={panel} />
        </>
      )}
    </article>
  );
}
