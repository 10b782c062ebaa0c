// The Plugins tab: plugin agents, the tools of connected MCP servers, and workspace skills.
import { activeSkills, clearActiveSkills, detectedSkills, detectSkills, loadSkillPacket, mcpToolNames, plugins, queueFabricDetect, skillStatus } from './pluginsState';

export function PluginsTab() {
  return (
    <div class="settings-body" data-testid="plugins-tab">
      <h3>Plugin agents</h3>
      {plugins.value.length === 0 ? (
        <div class="muted">No SKILL.md plugins found.</div>
      ) : (
        <ul class="plain-list">
          {plugins.value.map((p) => (
            <li key={p.id}>
              <b>{p.name}</b> <span class="muted">{p.blurb || 'SKILL.md plugin agent'}</span>
            </li>
          ))}
        </ul>
      )}
      <h3>MCP tools</h3>
      <div class="muted">{mcpToolNames.value.length === 0 ? 'No MCP tools connected.' : mcpToolNames.value.join(', ')}</div>
      <h3>Workspace skill recommendations</h3>
      <div class="row-actions">
        <button class="btn btn-primary" onClick={() => void detectSkills()}>
          Detect Workspace Skills
        </button>
        <button class="btn" onClick={() => void queueFabricDetect()}>
          Queue Fabric Detect
        </button>
        <button class="btn" onClick={clearActiveSkills}>
          Clear Active
        </button>
      </div>
      <div class="muted small" data-testid="skill-status">
        {skillStatus.value}
      </div>
      <ul class="plain-list">
        {detectedSkills.value.map((c) => (
          <li key={c.signalId}>
            <b>{c.label || c.signalId}</b> <span class="muted">{Math.round(c.confidence * 100)}% · {c.recommendedSkill}</span>
            {activeSkills.value.some((a) => a.signalId === c.signalId && a.root === c.root) && <span class="badge badge-ok">active</span>}{' '}
            <button class="link-btn" onClick={() => loadSkillPacket(c)}>
              Load packet
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
