// The status bar: session, the health badge and the usage meter.
import { useEffect, useState } from 'preact/hooks';
import { ramFreePct, verdict } from '../health/health';
import { kUsageEntries, kUsageLabels, meterText } from './usage';
import { cooldowns, usage } from './usageState';
import { language } from '../editor/editorState';

function HealthBadge() {
  const v = verdict.value;
  const tone = v === 'critical' ? 'danger' : v === 'throttle' ? 'warn' : 'muted';
  const pct = ramFreePct.value;
  return (
    <span class={`badge badge-${tone}`} data-testid="health-badge" title={`memory verdict: ${v}`}>
      RAM: {pct === null ? '—' : pct}%
    </span>
  );
}

function Meter() {
  const [, tick] = useState(0);
  const cool = cooldowns.value;
  useEffect(() => {
    if (Object.keys(cool).length === 0) return;
    const t = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(t);
  }, [cool]);
  return (
    <>
      {kUsageEntries.map((entry) => {
        const count = usage.value[entry];
        const until = cool[entry];
        const pct = Math.min(100, (count.tokens / count.limit) * 100);
        return (
          <span class="meter" key={entry}>
            <b>{kUsageLabels[entry]}:</b>{' '}
            {until ? (
              `Rate Limited (${Math.max(0, Math.ceil((until - Date.now()) / 1000))}s)`
            ) : (
              <>
                {meterText(count)}
                <span class="meter-bar">
                  <span style={{ width: `${pct}%` }} />
                </span>
              </>
            )}
          </span>
        );
      })}
    </>
  );
}

export function StatusBar() {
  return (
    <footer class="statusbar" data-testid="statusbar">
      <span class="status-dot" />
      <span>ZadorUZA Active Session</span>
      <span class="muted">{language}</span>
      <span class="spacer" />
      <HealthBadge />
      <Meter />
    </footer>
  );
}
