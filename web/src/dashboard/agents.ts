// The built-in agents, the models their pickers offer at start, and the colours that mark a
// provider's cards and panels.

export interface AgentDefinition {
  id: string;
  name: string;
  model: string;
  provider: string;
  useSecondVelto: boolean;
  defaultActive: boolean;
  canInsert: boolean;
  blurb: string;
  systemPrompt: string;
}

export const kCoderPrompt =
  "You are a capable software engineer and reasoning assistant. Write complete, production-ready, idiomatic code — no stubs, no mock data. Match the conventions of the surrounding code. When SecondVelto knowledge is provided, follow the user's patterns and cite the source path. Return code in fenced blocks tagged with the correct language id; state any assumption in one line.";

const def = (
  id: string,
  name: string,
  model: string,
  provider: string,
  secondVelto: boolean,
  active: boolean,
  insert: boolean,
  blurb: string,
  systemPrompt = kCoderPrompt,
): AgentDefinition => ({ id, name, model, provider, useSecondVelto: secondVelto, defaultActive: active, canInsert: insert, blurb, systemPrompt });

export const kAgents: AgentDefinition[] = [
  def('quarnex', 'Quarnex Local', 'quarnex-word:latest', 'quarnex', true, true, true, 'Local air-gap base provider', 'You are Quarnex, the primary local conductor.'),
  def('ollama', 'Ollama', '', 'ollama', true, false, true, 'Local engine · installed tags'),
  def('lmstudio', 'LM Studio', '', 'lmstudio', true, false, true, 'Local engine · :1234 /v1'),
  def('localai', 'LocalAI', '', 'localai', true, false, true, 'Local engine · OpenAI-standard /v1'),
  def('llamacpp', 'llama.cpp', '', 'llamacpp', true, false, true, 'Local engine · llama-server /v1'),
  def('claude', 'Claude', 'claude-opus-4-8', 'anthropic', true, false, true, 'Anthropic · SecondVelto'),
  def('gpt', 'GPT', 'gpt-5.1', 'openai', true, false, true, 'OpenAI · SecondVelto'),
  def('antigravity', 'Antigravity', 'antigravity-cli', 'antigravity', false, false, false, 'CLI seat · optional cloud — never local lane', ''),
  def('gemini', 'Gemini', 'gemini-1.5-flash', 'gemini', true, false, true, 'Google · SecondVelto'),
  def('fennix', 'Fennix', 'fennix-exec', 'fennix', false, false, false, 'Exec seat · GitHub Fennix worker', ''),
  def('groq', 'Groq', 'llama-3.3-70b-versatile', 'groq', true, false, true, 'Groq LPU · fast open models'),
];

export const kSeats = new Set(['antigravity', 'fennix']);
export const isSeat = (d: AgentDefinition): boolean => kSeats.has(d.id);

export const kLocalTierModels = [
  'quarnex-word:latest',
  'quarnex-byte:latest',
  'quarnex-nibble:latest',
  'quarnex-bit:latest',
  'quarnex-pico:latest',
];

export const kStartModels: Record<string, string[]> = {
  quarnex: ['quarnex-word:latest'],
  anthropic: ['claude-opus-4-8', 'claude-fable-5', 'claude-sonnet-5', 'claude-haiku-4-5', 'claude-opus-4-7', 'claude-sonnet-4-6'],
  openai: ['gpt-5.1'],
  gemini: ['gemini-1.5-flash', 'gemini-pro-latest', 'gemini-flash-latest', 'gemini-3.5-flash', 'gemini-3.1-pro-preview', 'gemini-3-pro-preview', 'gemini-2.5-pro', 'gemini-2.5-flash'],
  groq: ['llama-3.3-70b-versatile', 'llama-3.1-8b-instant', 'openai/gpt-oss-120b', 'qwen/qwen3-32b'],
  openrouter: ['x-ai/grok-4.3', 'x-ai/grok-4.20', 'anthropic/claude-opus-4.8', 'google/gemini-2.5-pro', 'mistralai/codestral-2508', 'deepseek/deepseek-chat'],
  mistral: ['codestral-latest', 'mistral-large-latest', 'mistral-small-latest'],
  ollama: [],
  lmstudio: [],
  localai: [],
  llamacpp: [],
  xai: [],
  antigravity: [],
  fennix: [],
};

/** Providers whose lists are asked of the core at start. */
export const kListedProviders = ['lmstudio', 'localai', 'llamacpp', 'xai', 'anthropic', 'openai', 'gemini', 'groq', 'openrouter', 'mistral'];

export const kCustomModelOption = '✎ custom id…';

/** The picker's options: the current choice first when missing, the custom entry last. */
export function pickerOptions(provider: string, lists: Record<string, string[]>, installed: string[], current: string): string[] {
  let base = lists[provider] ?? [];
  if (provider === 'ollama' || provider === 'quarnex') base = [...new Set([...kLocalTierModels, ...installed])];
  const options = current && !base.includes(current) ? [current, ...base] : [...base];
  return [...options, kCustomModelOption];
}

const kColours: Record<string, string> = {
  quarnex: '#E5484D',
  claude: '#D97757',
  openai: '#10A37F',
  gemini: '#4893FC',
  antigravity: '#5E6AD2',
  fennix: '#8B5CF6',
  mistral: '#FF8205',
  groq: '#F55036',
  openrouter: '#7624F4',
  xai: '#FF6308',
  lmstudio: '#6C8EBF',
  localai: '#5BA88E',
  llamacpp: '#B0895B',
  local: '#9AA6B8',
};

const kColourAliases: [string, string][] = [
  ['anthropic', 'claude'],
  ['google', 'gemini'],
  ['google-gemini', 'gemini'],
  ['agy', 'antigravity'],
  ['gpt', 'openai'],
  ['chatgpt', 'openai'],
  ['codex', 'openai'],
  ['ollama', 'local'],
  ['lm-studio', 'lmstudio'],
  ['local-ai', 'localai'],
  ['llama.cpp', 'llamacpp'],
  ['llama-cpp', 'llamacpp'],
  ['grok', 'xai'],
];

export const kProviderColourNames = Object.keys(kColours);

/** Exact key, exact alias, first key in the name, first alias in the name, else local. */
export function providerColourKey(name: string): string {
  const n = (name ?? '').toLowerCase();
  if (n in kColours) return n;
  const alias = kColourAliases.find(([a]) => a === n);
  if (alias) return alias[1];
  const key = Object.keys(kColours).find((k) => n.includes(k));
  if (key) return key;
  const inner = kColourAliases.find(([a]) => n.includes(a));
  return inner ? inner[1] : 'local';
}

export const providerColour = (name: string): string => kColours[providerColourKey(name)];

const kLocalTagged = new Set(['lmstudio', 'localai', 'llamacpp']);
const kUntagged = new Set(['ollama', 'quarnex']);

/** The small tags under a card's name. */
export function cardTags(d: AgentDefinition): string[] {
  const tags: string[] = [];
  if (kLocalTagged.has(d.provider)) tags.push(`🖥 ${d.provider}`);
  else if (isSeat(d)) tags.push(`⌁ ${d.provider}`);
  else if (!kUntagged.has(d.provider)) tags.push(`☁ ${d.provider}`);
  if (d.useSecondVelto) tags.push('◈ SecondVelto');
  return tags;
}
