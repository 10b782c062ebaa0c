// Permission asks of the local tool server's guarded tools: each is answered by the user.
import { bridgedInvoke, bridgedListen } from '../bridge';
import { askConfirm } from '../workpackages/AskDialog';
import { askText as askMessage } from './fennix';

interface AskEvent {
  request_id?: string;
  tool_name?: string;
  args?: unknown;
}

export function listenForPermissionAsks(): void {
  bridgedListen<AskEvent>('fennix-ask-permission', async (e) => {
    const ask = e.payload ?? {};
    const requestId = String(ask.request_id ?? '');
    if (!requestId) return;
    const allow = await askConfirm(askMessage(String(ask.tool_name ?? ''), ask.args));
    bridgedInvoke('resolve_fennix_ask', { requestId, allow }).catch(() => undefined);
  }).catch(() => undefined);
}
