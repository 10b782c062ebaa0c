// Records the views keep of what they did (plans, queued tasks, control actions, packets):
// artifact mirror records with the page's own provenance.
import { errorText } from '../bridge';
import { mirrors } from '../dashboard/store';
import { artifactBody } from '../provenance/body';
import { kMirrorSchema, MirrorRecord } from '../provenance/mirrors';
import { buildUiActionProvenance } from '../provenance/provenance';

export interface PageArtifact {
  id?: string;
  packageId: string;
  taskId?: string;
  kind: string;
  label: string;
  payloadSchema: string;
  taskKind: string;
  action: string;
  workspace?: string;
  payload: Record<string, unknown>;
  createdAt?: string;
}

export function pageArtifactRecord(a: PageArtifact): MirrorRecord {
  const createdAt = a.createdAt ?? new Date().toISOString();
  const id = a.id ?? `${a.packageId}:${a.kind}:${Date.parse(createdAt).toString(36)}`;
  return {
    schema: kMirrorSchema,
    id,
    packageId: a.packageId,
    taskId: a.taskId ?? id,
    kind: a.kind,
    label: a.label,
    payloadSchema: a.payloadSchema,
    taskKind: a.taskKind,
    createdAt,
    provenance: buildUiActionProvenance(a.action, a.workspace),
    artifact: { schema: a.payloadSchema, ...a.payload, body: artifactBody(a.payloadSchema, a.payload) },
  };
}

/** Mirrors a record; a record that cannot be kept is logged, never fatal to the action. */
export function mirrorPageArtifact(a: PageArtifact): MirrorRecord | null {
  try {
    const record = pageArtifactRecord(a);
    mirrors.add(record);
    return record;
  } catch (e) {
    console.error('artifact not stored:', errorText(e));
    return null;
  }
}

export function mirrorRecord(record: MirrorRecord): void {
  try {
    mirrors.add(record);
  } catch (e) {
    console.error('artifact not stored:', errorText(e));
  }
}
