// "⚙ Agent Setup & Anticipates": the run's workspace and flags, attachments, related notes.
import { setupCollapsed, toggleSetup } from '../app/uiState';
import { agentMode, escalate, verifyCmd, workspace } from '../dashboard/store';
import { RunOptionFields } from '../dashboard/RunOptionFields';
import { notePath } from '../dashboard/runs';
import { toast } from '../toast/toast';
import { relatedNotes, setWatch, watchNotes } from './knowledge';

export function SetupStrip() {
  const collapsed = setupCollapsed.value;
  const notes = relatedNotes.value;
  return (
    <div class="setup-strip">
      <button class="strip-toggle" onClick={toggleSetup}>
        {collapsed ? '▸' : '▾'} ⚙ Agent Setup &amp; Anticipates
      </button>
      {!collapsed && (
        <div class="setup-body">
          <div class="setup-row">
            <RunOptionFields
              options={{ workspace, verifyCmd, agentMode, escalate }}
              verifyPlaceholder="verify command (e.g. npm test)"
              workspaceTestId="workspace-field"
              onBrowseError={(message) => toast(message, 'err')}
            />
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
