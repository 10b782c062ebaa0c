// Plugins and skills: plugin agents join the dashboard's rail at start; workspace skills are
// detected, kept in local storage and activated under the permission rules.
import { signal } from '@preact/signals';
import { errorText, invoke } from '../bridge';
import { instances, taskText, workspace } from '../dashboard/store';
import { enqueueTask, queuedId, recordEngineEvent } from '../fabric/fabricCommands';
import { isRecord, readJson, writeJson, writeText } from '../storage/local';
import { toast } from '../toast/toast';
import { activate, activateAll, activationText, contextOf, loadPacket, scanStatus, SkillContext } from './skills';

export interface Plugin {
  id: string;
  name: string;
  blurb: string;
  system_prompt: string;
}

const kDetectedKey = 'zadoruza.detectedSkillContexts';
const kActiveKey = 'zadoruza.activeSkillContexts';
const readContexts = (v: unknown): SkillContext[] | null => (Array.isArray(v) && v.every((c) => isRecord(c) && typeof c.signalId === 'string') ? (v as SkillContext[]) : null);

export const plugins = signal<Plugin[]>([]);
export const mcpToolNames = signal<string[]>([]);
export const detectedSkills = signal<SkillContext[]>(readJson(kDetectedKey, readContexts, []));
export const activeSkills = signal<SkillContext[]>(readJson(kActiveKey, readContexts, []));
export const skillStatus = signal('');

function saveSkills(): void {
  writeJson(kDetectedKey, detectedSkills.value);
  writeJson(kActiveKey, activeSkills.value);
  const first = activeSkills.value[0];
  writeText('zadoruza.activeSkillId', first?.recommendedSkill ?? '');
  writeText('zadoruza.activeSkillRagNodeId', first?.ragNodeId ?? '');
}

function addPluginAgents(list: Plugin[]): void {
  const known = new Set(instances.value.map((i) => i.iid));
  const added = list
    .filter((p) => !known.has(`plugin-${p.id}`))
    .map((p) => ({
      iid: `plugin-${p.id}`,
      label: p.name,
      def: {
        id: `plugin-${p.id}`,
        name: p.name,
        model: 'qwen-coder-velto',
        provider: 'quarnex',
        useSecondVelto: false,
        defaultActive: false,
        canInsert: true,
        blurb: p.blurb || 'SKILL.md plugin agent',
        systemPrompt: p.system_prompt,
      },
    }));
  if (added.length > 0) instances.value = [...instances.value, ...added];
}

export async function loadPlugins(): Promise<void> {
  try {
    const list = await invoke<unknown>('load_external_plugins');
    // The core may answer null: no plugins.
    plugins.value = (Array.isArray(list) ? list : [])
      .filter(isRecord)
      .map((p) => ({ id: String(p.id ?? ''), name: String(p.name ?? p.id ?? ''), blurb: String(p.blurb ?? ''), system_prompt: String(p.system_prompt ?? '') }))
      .filter((p) => p.id !== '');
    addPluginAgents(plugins.value);
  } catch {
    plugins.value = [];
  }
  invoke<unknown>('mcp_tools')
    .then((tools) => (mcpToolNames.value = Array.isArray(tools) ? tools.map(String) : []))
    .catch(() => (mcpToolNames.value = []));
}

export async function detectSkills(quiet = false): Promise<void> {
  const root = workspace.value.trim();
  if (!root) {
    if (!quiet) skillStatus.value = 'Set a workspace path to detect skill recommendations.';
    return;
  }
  try {
    const answer = await invoke<Record<string, unknown>>('workspace_skill_detect', { root });
    const now = new Date().toISOString();
    const signals = Array.isArray(answer?.signals) ? answer.signals.filter(isRecord) : [];
    const detected = signals.map((s) => contextOf(s, root, now));
    detectedSkills.value = detected;
    activeSkills.value = activate(detected, activeSkills.value, root);
    saveSkills();
    skillStatus.value = scanStatus(Number(answer?.scanned_files) || 0, answer?.capped === true, activeSkills.value.length);
    recordEngineEvent({ engineId: 'python-cognitive-core', outcome: 'success', useCase: `skill scan: ${root}`, stage: 'skill-detection', meta: { root, signals: detected.length, active: activeSkills.value.length } });
  } catch (e) {
    if (!quiet) skillStatus.value = errorText(e);
    recordEngineEvent({ engineId: 'python-cognitive-core', outcome: 'failure', useCase: `skill scan: ${root}`, stage: 'skill-detection', meta: { root, error: errorText(e) } });
  }
}

/** A scan of the model matrix: every signal becomes an active skill of its root. */
export function keepScannedSkills(signals: Record<string, unknown>[], root: string): void {
  const now = new Date().toISOString();
  const contexts = signals.map((s) => contextOf(s, root, now));
  detectedSkills.value = contexts;
  activeSkills.value = activateAll(contexts, activeSkills.value, root);
  saveSkills();
}

export function loadSkillPacket(context: SkillContext): void {
  activeSkills.value = loadPacket(context, activeSkills.value);
  saveSkills();
  taskText.value = activationText(context.activationPacket ?? context);
  recordEngineEvent({ engineId: 'python-cognitive-core', outcome: 'success', useCase: `skill activation: ${context.signalId}`, stage: 'skill-detection', meta: { root: context.root, signalId: context.signalId } });
}

export function clearActiveSkills(): void {
  activeSkills.value = [];
  saveSkills();
}

export async function queueFabricDetect(): Promise<void> {
  const root = workspace.value.trim();
  if (!root) {
    skillStatus.value = 'Set a workspace path to detect skill recommendations.';
    return;
  }
  try {
    const answer = await enqueueTask({
      nodeId: 'rag:skill:detector',
      targetNodeId: 'rag:skill:detector',
      team: 'skills',
      squad: 'detector',
      kind: 'workspace-skill-detect',
      rank: 22,
      payload: {
        schema: 'zadoruza.workspace_skill_detect_request.v1',
        root,
        prompt: `Detect permissioned skill activation packets for ${root}.`,
        queuedFrom: 'plugins-panel',
        queuedAt: new Date().toISOString(),
      },
    });
    skillStatus.value = `Queued fabric skill detector task ${queuedId(answer)}.`;
  } catch (e) {
    skillStatus.value = errorText(e);
    toast(errorText(e), 'err');
  }
}
