// The texts and names of one run: instance ids, prompts, turn captions, the code taken for
// insertion, and the pop-out window's label and address.

export function runInstanceIid(instanceIid: string, ms: number): string {
  return `${instanceIid}-run-${ms}`;
}

export function runInstanceLabel(label: string, when: Date): string {
  return `${label} (Run ${asNarrowAsItAllows(when.toLocaleTimeString())})`;
}

// The engine keeps what the locale formatters write as 16-bit text, whatever characters it
// holds, and text joined with one 16-bit piece is 16-bit: a run's clock in its label made the
// whole stored artifact list (megabytes) 16-bit, twice the bytes for local storage to copy on
// every save. Joined from its characters, the same text is 8-bit when they all allow it.
function asNarrowAsItAllows(text: string): string {
  return [...text].join('');
}

/** Copy n (from 2) of a definition: iid "<id>#<n>", label "<name> <n>". */
export function nextCopy(defId: string, name: string, existingIids: string[]): { iid: string; label: string } {
  let n = 2;
  while (existingIids.includes(`${defId}#${n}`)) n += 1;
  return { iid: `${defId}#${n}`, label: `${name} ${n}` };
}

/** The id a workspace copy is named after: "#" and ":" are not welcome in folder names. */
export const isolationId = (iid: string): string => iid.replace(/[#:]/g, '-');

export const kDefaultTask = 'Analyze the workspace code and act per your assigned role.';

export function buildRunPrompt(editorText: string, task: string): string {
  const taskText = task.trim() ? task : kDefaultTask;
  const code = editorText.trim() ? `[WORKSPACE CODE]\n${editorText}\n\n` : '';
  return `${code}[TASK]\n${taskText}`;
}

export interface TextAttachment {
  name: string;
  content: string;
}

export interface ImageAttachment {
  name: string;
  mime: string;
  b64: string;
}

export function withAttachedFiles(prompt: string, texts: TextAttachment[]): string {
  if (texts.length === 0) return prompt;
  const blocks = texts.map((t) => `[ATTACHED FILE: ${t.name}]\n\`\`\`\n${t.content}\n\`\`\``);
  return `${prompt}\n\n${blocks.join('\n\n')}`;
}

export function userTurnCaption(text: string, images: number, texts: number): string {
  const head = text.trim() ? text : '(attachments)';
  if (images === 0 && texts === 0) return head;
  return `${head}  · 🖼×${images} 📄×${texts}`;
}

export function runToast(count: number, agentMode: boolean): string {
  const agents = `${count} agent${count === 1 ? '' : 's'}`;
  return agentMode ? `Running ${agents} in tool mode…` : `Running ${agents}…`;
}

/** The longest fenced block of an answer (trailing white space removed), else all of it. */
export function codeToInsert(buffer: string): string {
  const blocks: string[] = [];
  const lines = buffer.split('\n');
  let current: string[] | null = null;
  for (const line of lines) {
    if (line.startsWith('```')) {
      if (current === null) {
        current = [];
      } else {
        blocks.push(current.join('\n'));
        current = null;
      }
    } else if (current !== null) {
      current.push(line);
    }
  }
  if (blocks.length === 0) return buffer;
  return blocks.reduce((a, b) => (b.trimEnd().length > a.trimEnd().length ? b : a)).trimEnd();
}

export function popoutLabel(iid: string, ms: number): string {
  return `popout-${iid}-${ms}`.replace(/[^A-Za-z0-9_-]/g, '');
}

export function popoutUrl(iid: string, label: string): string {
  return `popout.html?id=${encodeURIComponent(iid)}&name=${encodeURIComponent(label)}`;
}

/** A note's path as shown: the part after "/SecondVelto/", backslashes read as slashes. */
export function notePath(path: string): string {
  const p = path.replace(/\\/g, '/');
  const at = p.indexOf('/SecondVelto/');
  return at >= 0 ? p.slice(at + '/SecondVelto/'.length) : p;
}

export type PlanStep = { title?: string; text?: string; status?: string; done?: boolean };

export function planMark(step: PlanStep): string {
  const status = String(step.status ?? '').toLowerCase();
  if (step.done === true || status === 'done' || status === 'completed') return '✓';
  if (status === 'doing' || status === 'in_progress' || status === 'in-progress' || status === 'active') return '▸';
  return '○';
}

export const isDone = (step: PlanStep): boolean => planMark(step) === '✓';

/** Short names for attachment chips. */
export function chipName(name: string, kind: 'image' | 'text'): string {
  const [keep, limit] = kind === 'image' ? [18, 20] : [22, 24];
  return name.length > limit ? `${name.slice(0, keep)}…` : name;
}
