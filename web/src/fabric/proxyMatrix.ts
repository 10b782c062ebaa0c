// The orchestrator proxy matrix of the RAG Fabric tab: the four retrieval roots, then the
// engines that route, transport, steer, schedule and onboard, each in the state the core's
// engine matrix and the task-fabric daemon report, with the rotating proxy's route.
import { EngineCardView, engineById, engineState, EngineStateContext, FabricReach, kEngineCatalog, kProxyStages, kRootEngineIds } from '../engines/catalog';

export interface ProxyRow {
  id: string;
  name: string;
  root: boolean;
  stage: string;
  state: string;
  used: number;
  failed: number;
  /** The rotating proxy's route: «preferred|standby · auto start|manual start». */
  route?: string;
}

export interface ProxyContext {
  cards: EngineCardView[];
  fabric: FabricReach;
  activeAccount: boolean;
  pelkPreferred: boolean;
  pelkAutoStart: boolean;
}

const kProxyId = 'pelk-rotating-proxy';

export function proxyMatrixRows(ctx: ProxyContext): ProxyRow[] {
  const roots = kRootEngineIds.map((id) => engineById(id)!);
  const engines = kEngineCatalog.filter((e) => !kRootEngineIds.includes(e.id) && kProxyStages.includes(e.stage));
  return [...roots, ...engines].map((entry) => {
    const card = ctx.cards.find((c) => c.id === entry.id);
    const state: EngineStateContext = { card, fabric: ctx.fabric, activeAccount: ctx.activeAccount };
    const row: ProxyRow = {
      id: entry.id,
      name: entry.name,
      root: kRootEngineIds.includes(entry.id),
      stage: entry.stage,
      state: engineState(entry, state),
      used: card?.telemetry?.used_count ?? 0,
      failed: card?.telemetry?.failure_count ?? 0,
    };
    if (entry.id === kProxyId) row.route = `${ctx.pelkPreferred ? 'preferred' : 'standby'} · ${ctx.pelkAutoStart ? 'auto start' : 'manual start'}`;
    return row;
  });
}
