// The Cost Engine tab: the maker's cost-resolver scripts run in consoles of this tab. The
// scheduled-task queries of the scripts' home system have no counterpart here; the chart opens
// with the desktop's default viewer.
import { useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { ConsoleView } from '../console/ConsoleView';
import { consoles, openConsole } from '../console/consoles';
import { joinPath, systemFolder } from '../holmvane/systemFolder';

interface Script {
  label: string;
  script: string;
  args: (dryRun: boolean, system: string) => string[];
}

const kScripts: Script[] = [
  { label: 'Refresh DOT Prices', script: 'refresh_dot_prices.py', args: (dry) => (dry ? ['--dry-run'] : []) },
  { label: 'Refresh Commodity Scaling', script: 'refresh_commodity_scaling.py', args: (dry) => (dry ? ['--dry-run'] : []) },
  { label: 'Commodity History (pull)', script: 'commodity_history.py', args: () => ['--pull'] },
  { label: 'Render Commodity Trends', script: 'commodity_history.py', args: (_d, system) => ['--chart', '--out', joinPath(system, 'commodity_price_history.png')] },
];

export function CostEngineTab() {
  const [dryRun, setDryRun] = useState(true);
  const [note, setNote] = useState('');
  const run = async (s: Script) => {
    const system = await systemFolder();
    if (!system) {
      setNote(`Failed to run ${s.label}: the system folder is unknown (control-plane status unavailable).`);
      return;
    }
    const scripts = joinPath(system, 'scripts');
    const made = await openConsole({
      title: s.label,
      cli: 'python3',
      args: [joinPath(scripts, s.script), ...s.args(dryRun, system)],
      cwd: scripts,
      host: 'cost-engine',
      payloadSchema: 'zadoruza.cost_engine_terminal_log.v1',
      taskKind: 'cost-engine-refresh',
      packageId: `cost-engine:${s.script}`,
    });
    setNote(made.state.value === 'failed' ? `Failed to run ${s.label}: ${made.output.value.trim()}` : '');
  };
  const openChart = async () => {
    const system = await systemFolder();
    try {
      await invoke('open_external_url', { url: `file://${encodeURI(joinPath(system, 'commodity_price_history.png'))}` });
      setNote('');
    } catch (e) {
      setNote(`Failed to run Open Commodity Trends: ${errorText(e)}`);
    }
  };
  const mine = consoles.value.filter((c) => c.spec.host === 'cost-engine');
  return (
    <div class="settings-section" data-testid="cost-engine-tab">
      <h3>Tamberlode cost resolver</h3>
      <label class="check">
        <input type="checkbox" checked={dryRun} onChange={(e) => setDryRun((e.target as HTMLInputElement).checked)} /> --dry-run
      </label>
      <div class="row-actions">
        {kScripts.map((s) => (
          <button class="btn btn-small" key={s.label} onClick={() => void run(s)}>
            {s.label}
          </button>
        ))}
        <button class="btn btn-small" onClick={() => void openChart()}>
          Open Commodity Trends
        </button>
      </div>
      <div class="muted small">{note}</div>
      {mine.map((c) => (
        <ConsoleView console={c} key={c.paneId} />
      ))}
    </div>
  );
}
