// The providers the retrieval topology and Search Everywhere are built from: the head of the
// provider catalog (runtimes, APIs, aggregators and assistant tools), in catalog order.

export interface ProviderCard {
  id: string;
  name: string;
  category: 'frontier-api' | 'aggregator' | 'cloud-platform' | 'local-runtime' | 'ide-cli' | 'agent-framework' | 'osint';
  localOnly: boolean;
  ragPreset: string;
  supportsEmbeddedUi: 'none' | 'desktop-window' | 'terminal' | 'web';
  indexPolicy?: string;
  indexIsolationKey?: string;
  providerKey: string;
}

const card = (id: string, name: string, category: ProviderCard['category'], extra: Partial<ProviderCard> = {}): ProviderCard => ({
  id,
  name,
  category,
  localOnly: category === 'local-runtime',
  ragPreset: category === 'local-runtime' ? 'local' : 'provider',
  supportsEmbeddedUi: 'none',
  providerKey: id,
  ...extra,
});

export const kProviderCards: ProviderCard[] = [
  card('quarnex', 'Quarnex Native', 'local-runtime', { indexPolicy: 'local-runtime-private' }),
  card('anthropic', 'Anthropic Claude', 'frontier-api'),
  card('openai', 'OpenAI', 'frontier-api'),
  card('gemini', 'Google Gemini', 'frontier-api'),
  card('xai', 'xAI Grok', 'frontier-api'),
  card('mistral', 'Mistral', 'frontier-api'),
  card('groq', 'Groq', 'frontier-api'),
  card('deepseek', 'DeepSeek', 'frontier-api'),
  card('openrouter', 'OpenRouter', 'aggregator'),
  card('together', 'Together AI', 'aggregator'),
  card('ollama', 'Ollama', 'local-runtime'),
  card('lmstudio', 'LM Studio', 'local-runtime'),
  card('localai', 'LocalAI', 'local-runtime'),
  card('llamacpp', 'llama.cpp', 'local-runtime'),
  card('claude-code', 'Claude Code', 'ide-cli', { supportsEmbeddedUi: 'terminal', ragPreset: 'account', providerKey: 'anthropic' }),
  card('openai-codex-cli', 'OpenAI Codex CLI', 'ide-cli', { supportsEmbeddedUi: 'terminal', ragPreset: 'account', providerKey: 'openai' }),
  card('antigravity-2', 'Antigravity', 'ide-cli', { supportsEmbeddedUi: 'desktop-window', ragPreset: 'account', providerKey: 'gemini' }),
  card('langgraph', 'LangGraph', 'agent-framework', { ragPreset: 'crossover' }),
];
