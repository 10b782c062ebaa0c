// The maker's system folder (the control-plane files, the preset catalog, the cost scripts)
// as the core reports it, and the handoff folder beside it.
import { invoke } from '../bridge';

let known: Promise<string> | null = null;

const dirOf = (path: string): string => path.replace(/[\\/][^\\/]*$/, '');

/** "<desktop>/holmvane/system", from the control plane's record; "" when unknown. */
export function systemFolder(): Promise<string> {
  if (!known) {
    known = invoke<{ modelCardsFile?: { path?: string } }>('holmvane_control_plane_status')
      .then((s) => (typeof s?.modelCardsFile?.path === 'string' ? dirOf(s.modelCardsFile.path) : ''))
      .catch(() => {
        known = null;
        return '';
      });
  }
  return known;
}

export async function handoffFolder(): Promise<string> {
  const system = await systemFolder();
  return system ? `${dirOf(system)}/handoff` : '';
}

export function joinPath(folder: string, relative: string): string {
  const rel = relative.replace(/\\/g, '/').replace(/^\.?\//, '');
  return rel ? `${folder.replace(/[\\/]+$/, '')}/${rel}` : folder;
}
