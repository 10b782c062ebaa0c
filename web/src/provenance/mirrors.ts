// Artifact mirror records: every kept result, newest first, in local storage (at most 300)
// and pushed to the core's durable store. A full local store never stops a run: the oldest
// records are dropped from local storage until the rest fit, and the core still gets them.
import { isValidProvenance, isValidProvenanceV2, ProvenanceV2 } from './provenance';
import { charsUsedBesides, readText, writeText } from '../storage/local';
import { asJsonText, bridgedInvoke } from '../bridge';

export const kMirrorSchema = 'zadoruza.work_package_artifact_mirror.v1';
export const kMirrorKey = 'zadoruza.workPackageArtifactMirror.v1';
export const kLocalLimit = 300;
export const kPushLimit = 1000;
export const kNeedsProvenanceV2 = 'new Work Package artifact writes require structured provenance v2';

export interface MirrorRecord {
  schema: typeof kMirrorSchema;
  id: string;
  packageId: string;
  taskId: string;
  kind: string;
  label: string;
  payloadSchema: string;
  taskKind: string;
  createdAt: string;
  provenance: ProvenanceV2 | Record<string, unknown> | null;
  artifact: Record<string, unknown>;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function isValidMirrorRecord(value: unknown): value is MirrorRecord {
  if (!isObject(value)) return false;
  const texts = ['schema', 'id', 'packageId', 'kind', 'label', 'payloadSchema', 'createdAt'];
  if (!texts.every((k) => typeof value[k] === 'string')) return false;
  const p = value.provenance;
  if (p !== undefined && p !== null && !isValidProvenance(p)) return false;
  return isObject(value.artifact);
}

const newestFirst = (a: MirrorRecord, b: MirrorRecord) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0);

/**
 * Sends the records to the core. `text` gives them as JSON text (the stored form) in pieces:
 * the text just written to local storage, for the records it holds, and each record's own
 * text after it, so a push writes no record again and copies no megabytes.
 */
export type PushToCore = (records: MirrorRecord[], text: () => string[]) => Promise<unknown>;

// What this page last read or wrote, so that a burst of adds costs one serialisation of the
// new record each instead of parsing and pretty-printing the whole list every time. A
// store another window has written since no longer matches the text and is parsed anew.
let known: { text: string; records: MirrorRecord[] } | null = null;
// What this page last wrote: its text is storedText(records), whatever another window has
// written since.
let written: { text: string; records: MirrorRecord[] } | null = null;
// Each record as it appears inside the stored (pretty-printed) array. Records are never
// changed once added, so a record's text is made once.
const elementTexts = new WeakMap<MirrorRecord, string>();

function elementText(record: MirrorRecord): string {
  let text = elementTexts.get(record);
  if (text === undefined) {
    // The record laid out inside an array, without the brackets: indentation exactly as in
    // the stored list, and one flat string, so joining copies it instead of walking it.
    text = JSON.stringify([record], null, 2).slice(2, -2);
    elementTexts.set(record, text);
  }
  return text;
}

/**
 * The stored list's text in pieces: `head` (the opening bracket, or the text of the first
 * `from` records without its closing "\n]"), then the other records' own texts.
 */
function piecesAfter(head: string, records: MirrorRecord[], from: number): string[] {
  const pieces = [head];
  for (let i = from; i < records.length; i += 1) {
    if (i > 0) pieces.push(',\n');
    pieces.push(elementText(records[i]));
  }
  pieces.push('\n]');
  return pieces;
}

/** The list as JSON.stringify(records, null, 2) writes it. */
function storedText(records: MirrorRecord[]): string {
  // One join: a text joined and then wrapped is a rope, which local storage copies whole
  // once more (megabytes, for a full store).
  return records.length === 0 ? '[]' : piecesAfter('[\n', records, 0).join('');
}

/**
 * storedText(records) in pieces, without building it: the text this page last wrote when it
 * holds the first of these records, then the other records' own texts.
 */
function storedPieces(records: MirrorRecord[]): string[] {
  if (records.length === 0) return ['[]'];
  const start = written;
  const prefix = start !== null && start.records.length > 0 && start.records.length <= records.length && start.records.every((r, i) => r === records[i]);
  if (!prefix) return piecesAfter('[\n', records, 0);
  return start.records.length === records.length ? [start.text] : piecesAfter(start.text.slice(0, -2), records, start.records.length);
}

/** The length of storedText for the first n records, for every n from 0 to all of them. */
function storedLengths(records: MirrorRecord[]): number[] {
  const lengths = [2];
  let elements = 0;
  records.forEach((record, i) => {
    elements += elementText(record).length + (i > 0 ? 2 : 0);
    lengths.push(elements + 4);
  });
  return lengths;
}

/** Reads the local store; an unreadable store reads as empty, invalid records are skipped. */
export function readLocalMirrors(): MirrorRecord[] {
  const text = readText(kMirrorKey);
  if (text === null) return [];
  if (known !== null && known.text === text) return [...known.records];
  let records: MirrorRecord[];
  try {
    const parsed: unknown = JSON.parse(text);
    records = Array.isArray(parsed) ? parsed.filter(isValidMirrorRecord) : [];
  } catch {
    records = [];
  }
  known = { text, records };
  return [...records];
}

// Browsers give a page about 5 MiB of local storage, counting two bytes a character. A
// longer list is not tried at all: building and refusing a text of several megabytes holds
// the page for tens of milliseconds each time.
export const kQuotaGuessChars = 2_600_000;

/** The shortest stored text the store has refused, so that no longer one is tried again. */
export interface Refusals {
  shortest: number;
}

/**
 * How many of the newest records make a text shorter than every one refused so far, and that
 * leaves room for the other keys (a long session's tabs take tens of thousands of
 * characters). A refused write is followed by a search of several writes of megabytes.
 */
function mostThatMayFit(records: MirrorRecord[], refusals: Refusals): number {
  const lengths = storedLengths(records);
  const room = kQuotaGuessChars - kMirrorKey.length - charsUsedBesides(kMirrorKey);
  const limit = Math.min(refusals.shortest, room + 1);
  let most = records.length;
  while (most > 0 && lengths[most] >= limit) most -= 1;
  return most;
}

// A text built ahead of its write (see prepareLocalSave), for exactly these records.
let prepared: { records: MirrorRecord[]; text: string } | null = null;

function textToStore(records: MirrorRecord[]): string {
  const ready = prepared;
  prepared = null;
  const same = ready !== null && ready.records.length === records.length && ready.records.every((r, i) => r === records[i]);
  return same ? ready.text : storedText(records);
}

/**
 * Builds the text saveLocalMirrors will first try for these records, so that the write
 * itself need not: for a full store each is a copy of megabytes, tens of milliseconds.
 */
export function prepareLocalSave(records: MirrorRecord[], refusals: Refusals): void {
  const kept = records.slice(0, mostThatMayFit(records, refusals));
  prepared = { records: kept, text: storedText(kept) };
}

/**
 * Saves as many of the newest records as local storage holds; returns how many were kept.
 * Lengths are known before any text is built, so only a text shorter than every one refused
 * so far is tried: one write, unless the store refuses a text shorter than those.
 */
export function saveLocalMirrors(records: MirrorRecord[], refusals: Refusals): number {
  const save = (n: number) => {
    const kept = records.slice(0, n);
    const text = textToStore(kept);
    if (!writeText(kMirrorKey, text)) {
      refusals.shortest = Math.min(refusals.shortest, text.length);
      return false;
    }
    known = { text, records: kept };
    written = known;
    return true;
  };
  const most = mostThatMayFit(records, refusals);
  if (save(most)) return most;
  let fits = 0;
  let saved = false;
  let tooMany = most;
  while (tooMany - fits > 1) {
    const middle = Math.floor((fits + tooMany) / 2);
    if (save(middle)) {
      fits = middle;
      saved = true;
    } else tooMany = middle;
  }
  if (!saved) save(fits);
  return fits;
}

/** The core's store of mirror records, written whole with each push. */
export const pushToCore: PushToCore = (records, text) =>
  bridgedInvoke('work_package_artifact_mirrors_save', { records: asJsonText(text, records) });

/** Runs a save later; the page gathers the records of a burst of runs into one save. */
export type Scheduler = (save: () => void) => void;

export class MirrorStore {
  private pending: MirrorRecord[] = [];
  private pendingLimit = kLocalLimit;
  private scheduled = false;
  private readonly refusals: Refusals = { shortest: Infinity };
  private unpushed: MirrorRecord[] | null = null;

  /** Without a scheduler every add is saved at once. */
  constructor(
    private readonly push: PushToCore,
    private readonly schedule?: Scheduler,
  ) {}

  /**
   * Adds (or replaces) a record, newest first; throws when its provenance is not v2.
   * Returns how many records local storage kept, or null when the save is still to come.
   */
  add(record: MirrorRecord, limit = kLocalLimit): { kept: number | null } {
    if (!isValidProvenanceV2(record.provenance)) throw new Error(kNeedsProvenanceV2);
    this.pending = [record, ...this.pending.filter((r) => r.id !== record.id)];
    this.pendingLimit = limit;
    if (!this.schedule) return { kept: this.flush() };
    if (!this.scheduled) {
      this.scheduled = true;
      this.schedule(() => this.saveThenPush());
    }
    return { kept: null };
  }

  /** Saves what was added since the last save and pushes the list to the core. */
  flush(): number {
    const kept = this.saveLocally();
    this.pushNow();
    return kept;
  }

  // For a full store, reading it (when another window wrote it last), building its text,
  // writing it and pushing it take tens of milliseconds each; run later, each is a task of
  // its own, so none holds the page for long. Each step finds the work of the one before
  // done: a step that finds the store or the records changed since does that work again.
  private saveThenPush(): void {
    const steps = [
      () => storedLengths(readLocalMirrors()),
      () => this.pending.length > 0 && prepareLocalSave(this.recordsToSave(), this.refusals),
      () => this.saveLocally(),
      () => this.pushNow(),
    ];
    const next = () => {
      steps.shift()?.();
      if (steps.length > 0) this.schedule?.(next);
    };
    next();
  }

  // The store is read anew, as other windows write it too.
  private recordsToSave(): MirrorRecord[] {
    const ids = new Set(this.pending.map((r) => r.id));
    return [...this.pending, ...readLocalMirrors().filter((r) => !ids.has(r.id))].slice(0, this.pendingLimit);
  }

  private saveLocally(): number {
    this.scheduled = false;
    if (this.pending.length === 0) return readLocalMirrors().length;
    const records = this.recordsToSave();
    this.pending = [];
    // The durable store gets every record, also those local storage had no room for.
    this.unpushed = records.slice(0, kPushLimit);
    return saveLocalMirrors(records, this.refusals);
  }

  private pushNow(): void {
    const records = this.unpushed;
    this.unpushed = null;
    if (records) this.push(records, () => storedPieces(records)).catch(() => undefined);
  }

  /** The records, newest first; those still waiting for their save are listed already. */
  list(packageId?: string): MirrorRecord[] {
    const all = this.pending.length > 0 ? this.recordsToSave() : readLocalMirrors();
    const mine = packageId === undefined ? all : all.filter((r) => r.packageId === packageId);
    return [...mine].sort(newestFirst);
  }

  /** Merges the core's records with the local ones (a local record wins by id). */
  async hydrate(load: () => Promise<unknown>): Promise<number> {
    const answer = await load();
    const incoming = isObject(answer) && Array.isArray(answer.records) ? answer.records.filter(isValidMirrorRecord) : [];
    if (incoming.length === 0) return 0;
    const local = readLocalMirrors();
    const ids = new Set(local.map((r) => r.id));
    const merged = [...local, ...incoming.filter((r) => !ids.has(r.id))].sort(newestFirst).slice(0, kLocalLimit);
    saveLocalMirrors(merged, this.refusals);
    return merged.length;
  }
}
