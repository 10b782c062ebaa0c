// The options of a run that the setup strip, a stream panel and a pop-out all offer: the
// workspace folder (typed or browsed), the verify command, agent mode and escalation.
import type { Signal } from '@preact/signals';
import { errorText, invoke } from '../bridge';

export interface RunOptions {
  workspace: Signal<string>;
  verifyCmd: Signal<string>;
  agentMode: Signal<boolean>;
  escalate: Signal<boolean>;
}

interface Props {
  options: RunOptions;
  verifyPlaceholder: string;
  workspaceTestId?: string;
  onBrowseError: (message: string) => void;
}

const textOf = (e: Event) => (e.target as HTMLInputElement).value;
const checkedOf = (e: Event) => (e.target as HTMLInputElement).checked;

export function RunOptionFields({ options, verifyPlaceholder, workspaceTestId, onBrowseError }: Props) {
  const { workspace, verifyCmd, agentMode, escalate } = options;
  const browse = async () => {
    try {
      const dir = await invoke<string | null>('select_folder');
      if (typeof dir === 'string' && dir) workspace.value = dir;
    } catch (e) {
      onBrowseError(`Failed to browse folder: ${errorText(e)}`);
    }
  };
  return (
    <>
      <input class="field grow" data-testid={workspaceTestId} placeholder="workspace folder" value={workspace.value} onInput={(e) => (workspace.value = textOf(e))} />
      <button class="btn btn-small" onClick={browse}>
        Browse
      </button>
      <input class="field" placeholder={verifyPlaceholder} value={verifyCmd.value} onInput={(e) => (verifyCmd.value = textOf(e))} />
      <label class="check">
        <input type="checkbox" checked={agentMode.value} onChange={(e) => (agentMode.value = checkedOf(e))} />
        agent mode
      </label>
      <label class="check">
        <input type="checkbox" checked={escalate.value} onChange={(e) => (escalate.value = checkedOf(e))} />
        escalate
      </label>
    </>
  );
}
