// "⚙ Agent Setup & Anticipates": the run's workspace and flags, attachments, related notes.
import { errorText, invoke } from '../bridge';
import { setupCollapsed, toggleSetup } from '../app/uiState';
import { agentMode, escalate, verifyCmd, workspace } from '../dashboard/store';
import { notePath } from '../dashboard/runs';
import { toast } from '../toast/toast';
import { relatedNotes, setWatch, watchNotes } from './knowledge';

export function SetupStrip() {
  const collapsed = setupCollapsed.value;
  const browse = async () => {
    try {
      const dir = await invoke<string | null>('select_folder');
      if (typeof dir === 'string' && dir) workspace.value = dir;
    } catch (e) {
      toast(`Failed to browse folder: ${errorText(e)}`, 'err');
    }
  };
  const notes = relatedNotes.value;
  return (
    <div class="setup-strip">
      <button class="strip-toggle" onClick={toggleSetup}>
        {collapsed ? '▸' : '▾'} ⚙ Agent Setup &amp; Anticipates
      </button>
      {!collapsed && (
        <div class="setup-body">
          <div class="setup-row">
            <input class="field grow" data-testid="workspace-field" placeholder="workspace folder" value={workspace.value} onInput={(e) => (workspace.value = (e.target as HTMLInputElement).value)} />
            <button class="btn btn-small" onClick={browse}>
              Browse
            </button>
            <input class="field" placeholder="verify command (e.g. npm test)" value={verifyCmd.value} onInput={(e) => (verifyCmd.value = (e.target as HTMLInputElement).value)} />
            <label class="check">
              <input type="checkbox" checked={agentMode.value} onChange={(e) => (agentMode.value = (e.target as HTMLInputElement).checked)} />
              agent mode
            </label>
            <label class="check">
              <input type="checkbox" checked={escalate.value} onChange={(e) => (escalate.value = (e.target as HTMLInputElement).checked)} />
              escalate
            </label>
            <label class="check">
              <input type="checkbox" checked={watchNotes.value} onChange={(e) => setWatch((e.target as HTMLInputElement).checked)} />
              watch
            </label>
          </div>
          {watchNotes.value && (
            <div class="related">
              <span class="strip-title">Anticipates ◈</span>
              {notes === null ? null : notes.length === 0 ? (
                <span class="muted">No related notes for the current context.</span>
              ) : (
                <ul>
                  {notes.map((n, i) => (
                    <li key={i}>
                      <b>{notePath(n.path)}</b> <span class="muted">{n.score.toFixed(2)}</span> {n.text.slice(0, 160)}…
                    </li>
                  ))}
                </ul>
              )}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
