// The shells a pane can run. This build runs on Linux, where the profiles are the usual
// interactive shells; the first is the default and an unknown id means the default.

export interface ShellProfile {
  id: string;
  label: string;
  program: string;
  args: string[];
}

export const kShellProfiles: ShellProfile[] = [
  { id: 'bash', label: 'bash', program: 'bash', args: ['-i'] },
  { id: 'zsh', label: 'zsh', program: 'zsh', args: ['-i'] },
  { id: 'sh', label: 'sh', program: 'sh', args: ['-i'] },
];

export const profileOf = (id: string | null | undefined): ShellProfile => kShellProfiles.find((p) => p.id === id) ?? kShellProfiles[0];

export const kMaxGridShells = 10;
export const kGridStartShells = 4;

/** Columns of a grid of n shells: ceil(sqrt(n)), at least one. */
export const gridColumns = (n: number): number => Math.max(1, Math.ceil(Math.sqrt(n)));

/** The command-line assistants that get a terminal of their own ("agy" is the Antigravity tool). */
export type AssistantTool = 'claude' | 'antigravity' | 'codex';

export const toolOf = (name: string): AssistantTool | null =>
  name === 'claude' ? 'claude' : name === 'agy' || name === 'antigravity' ? 'antigravity' : name === 'codex' ? 'codex' : null;

export const kAssistantTitles: Record<AssistantTool, string> = {
  claude: 'Claude CLI',
  antigravity: 'Antigravity CLI (optional cloud — not local lane)',
  codex: 'Codex CLI',
};

/** The program a tool's pane runs: the CLI Tools path when one is set, else its usual name. */
export function assistantProgram(tool: AssistantTool, paths: { claudePath: string; agyPath: string; codexPath: string }): string {
  const custom = tool === 'claude' ? paths.claudePath : tool === 'antigravity' ? paths.agyPath : paths.codexPath;
  if (custom.trim() !== '') return custom.trim();
  return tool === 'antigravity' ? 'agy' : tool;
}
