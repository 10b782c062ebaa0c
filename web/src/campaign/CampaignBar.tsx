// The campaign-runner bar under the task box: pick a campaign, run it once, start or stop
// the daemon, open its configuration, and follow its activity.
import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { toast } from '../toast/toast';
import { activityLine, campaignError, campaignLabel, campaigns, campaignStatus, chosenCampaign, readCampaigns } from './campaign';

export async function loadCampaigns(): Promise<void> {
  try {
    campaigns.value = readCampaigns(await invoke('qm_list_campaigns'));
    campaignError.value = false;
    if (!chosenCampaign.value && campaigns.value.length > 0) chosenCampaign.value = campaigns.value[0].file;
  } catch {
    campaigns.value = [];
    campaignError.value = true;
  }
}

export async function runCampaignOnce(): Promise<void> {
  if (!chosenCampaign.value) {
    toast('No campaign chosen.', 'err');
    return;
  }
  campaignStatus.value = 'running…';
  try {
    await invoke('qm_run_once', { file: chosenCampaign.value, live: false });
    campaignStatus.value = 'done';
  } catch (e) {
    campaignStatus.value = 'error';
    toast(errorText(e), 'err');
  }
}

export async function configureCampaign(): Promise<void> {
  try {
    toast(String(await invoke('qm_open_config', { file: chosenCampaign.value || null })));
  } catch (e) {
    toast(errorText(e), 'err');
  }
}

async function startDaemon(): Promise<void> {
  try {
    const answer = String(await invoke('qm_start_daemon', { live: false }));
    campaignStatus.value = answer.includes('LIVE') ? 'live' : 'daemon';
  } catch (e) {
    campaignStatus.value = 'error';
    toast(errorText(e), 'err');
  }
}

async function stopDaemon(): Promise<void> {
  campaignStatus.value = 'stopping';
  try {
    toast(String(await invoke('qm_stop_daemon')));
  } catch (e) {
    toast(errorText(e), 'err');
  }
}

export function CampaignBar() {
  const [activity, setActivity] = useState<string[]>([]);
  useEffect(() => {
    void loadCampaigns();
    const poll = () =>
      invoke<unknown>('qm_activity', { limit: 14 })
        .then((lines) => setActivity(Array.isArray(lines) ? lines.map((l) => activityLine(typeof l === 'string' ? l : JSON.stringify(l))) : []))
        .catch(() => setActivity([]));
    void poll();
    const timer = setInterval(poll, 15_000);
    return () => clearInterval(timer);
  }, []);
  const list = campaigns.value;
  return (
    <div class="campaign-bar" data-testid="campaign-bar">
      <select class="field" value={chosenCampaign.value} onChange={(e) => (chosenCampaign.value = (e.target as HTMLSelectElement).value)}>
        {list === null && <option value="">…</option>}
        {list !== null && list.length === 0 && <option value="">{campaignError.value ? '(runtime not found)' : '(no campaigns found)'}</option>}
        {list?.map((c) => (
          <option value={c.file} key={c.file}>
            {campaignLabel(c)}
          </option>
        ))}
      </select>
      <button class="btn btn-small" onClick={() => void runCampaignOnce()}>
        ▶ Run once
      </button>
      <button class="btn btn-small" onClick={() => void startDaemon()}>
        ⏻ Daemon
      </button>
      <button class="btn btn-small" onClick={() => void stopDaemon()}>
        ■ Stop
      </button>
      <button class="btn btn-small" onClick={() => void configureCampaign()}>
        ⚙ Configure
      </button>
      <span class="muted small" data-testid="campaign-status">
        {campaignStatus.value}
      </span>
      <pre class="campaign-activity">{activity.length === 0 ? 'No activity yet.' : activity.join('\n')}</pre>
    </div>
  );
}
