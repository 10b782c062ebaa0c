// A download of the page (File › Save) is saved where the user chooses in the shell's save
// dialog; the shell then says where the file went, or that nothing was written.
import { listen } from '../bridge';
import { toast } from '../toast/toast';

interface DownloadFinished {
  file?: string;
  path?: string | null;
  outcome?: 'saved' | 'cancelled' | 'failed';
  error?: string | null;
}

function showOutcome(done: DownloadFinished): void {
  if (done.outcome === 'saved') toast(`Saved to ${done.path}`, 'ok');
  else if (done.outcome === 'cancelled') toast(`Not saved: ${done.file ?? 'the file'} was not written.`, 'warn');
  else toast(`Could not save ${done.file ?? 'the file'}: ${done.error ?? 'the download failed'}`, 'err');
}

export function listenToDownloads(): Promise<void> {
  return listen<DownloadFinished>('download-finished', (e) => showOutcome(e.payload ?? {})).then(() => undefined);
}
