// The provider catalog: providers, runtimes, tools and services as cards, in seven
// categories. Links open in the system browser through the core.

export type Category = 'frontier-api' | 'aggregator' | 'cloud-platform' | 'local-runtime' | 'ide-cli' | 'agent-framework' | 'osint';
export type SetupKind = 'api-key' | 'download' | 'self-host' | 'login' | 'docs';

export const kCategories: [Category, string][] = [
  ['frontier-api', 'Frontier APIs'],
  ['aggregator', 'Aggregators'],
  ['cloud-platform', 'Cloud Platforms'],
  ['local-runtime', 'Local Runtimes'],
  ['ide-cli', 'IDEs and CLIs'],
  ['agent-framework', 'Agent Frameworks'],
  ['osint', 'OSINT'],
];

export interface ProviderCard {
  id: string;
  name: string;
  category: Category;
  setupKind: SetupKind;
  summary: string;
  links: { setup?: string; docs?: string; download?: string; key?: string; login?: string };
  modelDiscovery: 'list-models' | 'installed-tags' | 'static' | 'none';
  supportsEmbeddedUi: boolean;
  ragPreset: string;
  localOnly: boolean;
  backendProvider?: string;
  secretSlot?: string;
  indexPolicy: 'shared' | 'isolated' | 'none';
  indexIsolationKey: string;
}

type Row = [id: string, name: string, category: Category, setupKind: SetupKind, summary: string, url: string, extra?: Partial<ProviderCard>];

const kLocalVersion = 'http://127.0.0.1:11434/api/version';

const kRows: Row[] = [
  // The maker's own local runtime leads the catalog (the model matrix shows its head).
  ['quarnex', 'Quarnex Native', 'local-runtime', 'self-host', 'The local inference runtime of this workspace (air-gap lane).', kLocalVersion, { localOnly: true, backendProvider: 'quarnex', modelDiscovery: 'installed-tags', links: { setup: kLocalVersion, docs: kLocalVersion } }],
  ['anthropic', 'Anthropic Claude', 'frontier-api', 'api-key', 'Claude models over the Messages API.', 'https://console.anthropic.com/', { secretSlot: 'anthropic', backendProvider: 'anthropic' }],
  ['openai', 'OpenAI', 'frontier-api', 'api-key', 'GPT models over the Chat Completions API.', 'https://platform.openai.com/api-keys', { secretSlot: 'openai', backendProvider: 'openai' }],
  ['gemini', 'Google Gemini', 'frontier-api', 'api-key', 'Gemini models through the Generative Language API.', 'https://aistudio.google.com/apikey', { secretSlot: 'gemini', backendProvider: 'gemini' }],
  ['xai', 'xAI Grok', 'frontier-api', 'api-key', 'Grok models over an OpenAI-style API.', 'https://console.x.ai/', { backendProvider: 'xai' }],
  ['mistral', 'Mistral', 'frontier-api', 'api-key', 'Mistral and Codestral models.', 'https://console.mistral.ai/', { secretSlot: 'mistral', backendProvider: 'mistral' }],
  ['groq', 'Groq', 'frontier-api', 'api-key', 'Open models on LPU hardware, very fast.', 'https://console.groq.com/keys', { secretSlot: 'groq', backendProvider: 'groq' }],
  ['deepseek', 'DeepSeek', 'frontier-api', 'api-key', 'DeepSeek chat and reasoning models.', 'https://platform.deepseek.com/'],
  ['cohere', 'Cohere', 'frontier-api', 'api-key', 'Command models and embeddings.', 'https://dashboard.cohere.com/'],
  ['perplexity', 'Perplexity', 'frontier-api', 'api-key', 'Search-grounded answer models.', 'https://www.perplexity.ai/settings/api'],
  ['ai21', 'AI21 Labs', 'frontier-api', 'api-key', 'Jamba models.', 'https://studio.ai21.com/'],
  ['moonshot', 'Moonshot Kimi', 'frontier-api', 'api-key', 'Kimi long-context models.', 'https://platform.moonshot.ai/'],
  ['openrouter', 'OpenRouter', 'aggregator', 'api-key', 'One key for many providers\u2019 models.', 'https://openrouter.ai/keys', { secretSlot: 'openrouter', backendProvider: 'openrouter' }],
  ['together', 'Together AI', 'aggregator', 'api-key', 'Hosted open models.', 'https://api.together.ai/'],
  ['fireworks', 'Fireworks AI', 'aggregator', 'api-key', 'Hosted open models with fast inference.', 'https://fireworks.ai/'],
  ['deepinfra', 'DeepInfra', 'aggregator', 'api-key', 'Hosted open models, OpenAI-style API.', 'https://deepinfra.com/'],
  ['huggingface', 'Hugging Face Inference', 'aggregator', 'api-key', 'Inference endpoints and providers.', 'https://huggingface.co/settings/tokens'],
  ['replicate', 'Replicate', 'aggregator', 'api-key', 'Run published models by API.', 'https://replicate.com/account/api-tokens'],
  ['aws-bedrock', 'AWS Bedrock', 'cloud-platform', 'login', 'Foundation models in an AWS account.', 'https://console.aws.amazon.com/bedrock/'],
  ['azure-openai', 'Azure OpenAI', 'cloud-platform', 'api-key', 'OpenAI models in an Azure resource.', 'https://portal.azure.com/'],
  ['vertex-ai', 'Google Vertex AI', 'cloud-platform', 'login', 'Gemini and partner models in Google Cloud.', 'https://console.cloud.google.com/vertex-ai'],
  ['cloudflare-workers-ai', 'Cloudflare Workers AI', 'cloud-platform', 'login', 'Models at the edge in a Cloudflare account.', 'https://dash.cloudflare.com/'],
  ['ollama', 'Ollama', 'local-runtime', 'download', 'Local models by tag.', 'https://ollama.com/download', { localOnly: true, backendProvider: 'ollama', modelDiscovery: 'installed-tags' }],
  ['lmstudio', 'LM Studio', 'local-runtime', 'download', 'Desktop model runner with an OpenAI-style server on :1234.', 'https://lmstudio.ai/', { localOnly: true, backendProvider: 'lmstudio' }],
  ['localai', 'LocalAI', 'local-runtime', 'self-host', 'OpenAI-standard local server.', 'https://localai.io/', { localOnly: true, backendProvider: 'localai' }],
  ['llamacpp', 'llama.cpp', 'local-runtime', 'self-host', 'llama-server with GGUF models.', 'https://github.com/ggml-org/llama.cpp', { localOnly: true, backendProvider: 'llamacpp' }],
  ['vllm', 'vLLM', 'local-runtime', 'self-host', 'High-throughput serving of open models.', 'https://docs.vllm.ai/', { localOnly: true }],
  ['jan', 'Jan', 'local-runtime', 'download', 'Offline desktop assistant and local server.', 'https://jan.ai/', { localOnly: true }],
  ['gpt4all', 'GPT4All', 'local-runtime', 'download', 'Desktop app for local models.', 'https://www.nomic.ai/gpt4all', { localOnly: true }],
  ['koboldcpp', 'KoboldCpp', 'local-runtime', 'download', 'Single-file GGUF runner with an API.', 'https://github.com/LostRuins/koboldcpp', { localOnly: true }],
  ['text-generation-webui', 'Text Generation WebUI', 'local-runtime', 'self-host', 'Web interface and API for local models.', 'https://github.com/oobabooga/text-generation-webui', { localOnly: true }],
  ['claude-code', 'Claude Code', 'ide-cli', 'login', 'Anthropic\u2019s command-line coding assistant.', 'https://docs.anthropic.com/en/docs/claude-code', { backendProvider: 'anthropic', supportsEmbeddedUi: true }],
  ['openai-codex-cli', 'Codex CLI', 'ide-cli', 'login', 'OpenAI\u2019s command-line coding agent.', 'https://github.com/openai/codex', { backendProvider: 'openai', supportsEmbeddedUi: true }],
  ['antigravity-2', 'Antigravity CLI', 'ide-cli', 'login', 'The agy command-line seat (optional cloud, never the local lane).', 'https://antigravity.google/', { backendProvider: 'gemini', supportsEmbeddedUi: true }],
  ['antigravity-ide', 'Antigravity IDE', 'ide-cli', 'download', 'The Antigravity desktop editor.', 'https://antigravity.google/download', { backendProvider: 'gemini' }],
  ['cursor', 'Cursor', 'ide-cli', 'download', 'AI-first code editor.', 'https://cursor.com/downloads'],
  ['vscode', 'Visual Studio Code', 'ide-cli', 'download', 'Code editor with assistant extensions.', 'https://code.visualstudio.com/Download'],
  ['zed', 'Zed', 'ide-cli', 'download', 'Fast collaborative editor with assistants.', 'https://zed.dev/download'],
  ['langgraph', 'LangGraph', 'agent-framework', 'docs', 'Graph-shaped agent workflows.', 'https://langchain-ai.github.io/langgraph/'],
  ['crewai', 'CrewAI', 'agent-framework', 'docs', 'Teams of role-playing agents.', 'https://docs.crewai.com/'],
  ['autogen', 'AutoGen', 'agent-framework', 'docs', 'Multi-agent conversations.', 'https://microsoft.github.io/autogen/'],
  ['openhands', 'OpenHands', 'agent-framework', 'self-host', 'Self-hosted software agents.', 'https://docs.all-hands.dev/'],
  ['aider', 'Aider', 'agent-framework', 'download', 'Pair programming in the terminal.', 'https://aider.chat/'],
  ['spiderfoot', 'SpiderFoot', 'osint', 'self-host', 'Automated OSINT collection.', 'https://github.com/smicallef/spiderfoot', { localOnly: true }],
  ['searxng', 'SearXNG', 'osint', 'self-host', 'Self-hosted metasearch.', 'https://docs.searxng.org/', { localOnly: true }],
  ['intelowl', 'IntelOwl', 'osint', 'self-host', 'Threat-intelligence analysis platform.', 'https://intelowlproject.github.io/', { localOnly: true }],
  ['theharvester', 'theHarvester', 'osint', 'download', 'E-mails, names and hosts from public sources.', 'https://github.com/laramies/theHarvester'],
  ['maltego', 'Maltego', 'osint', 'download', 'Link analysis of public data.', 'https://www.maltego.com/downloads/'],
  ['recon-ng', 'Recon-ng', 'osint', 'download', 'Modular reconnaissance framework.', 'https://github.com/lanmaster53/recon-ng'],
  ['amass', 'OWASP Amass', 'osint', 'download', 'Attack-surface mapping.', 'https://github.com/owasp-amass/amass'],
  ['sherlock', 'Sherlock', 'osint', 'download', 'Usernames across social networks.', 'https://github.com/sherlock-project/sherlock'],
];

function card([id, name, category, setupKind, summary, url, extra]: Row): ProviderCard {
  const linkKind = setupKind === 'api-key' ? 'key' : setupKind === 'download' ? 'download' : setupKind === 'login' ? 'login' : setupKind === 'docs' ? 'docs' : 'setup';
  return {
    id,
    name,
    category,
    setupKind,
    summary,
    links: { [linkKind]: url },
    modelDiscovery: setupKind === 'api-key' ? 'list-models' : 'none',
    supportsEmbeddedUi: false,
    ragPreset: category === 'osint' ? 'osint-isolated' : 'provider-default',
    localOnly: false,
    indexPolicy: category === 'osint' ? 'isolated' : 'shared',
    indexIsolationKey: `provider:${id}`,
    ...extra,
  };
}

export const kProviderCatalog: ProviderCard[] = kRows.map(card);

export const cardById = (id: string): ProviderCard | undefined => kProviderCatalog.find((c) => c.id === id);

/** A card by its id, else by the provider key its runs use. */
export const cardFor = (idOrKey: string): ProviderCard | undefined => cardById(idOrKey) ?? kProviderCatalog.find((c) => c.backendProvider === idOrKey);

const kLogoColours: Record<string, string> = {
  anthropic: '#D97757',
  'claude-code': '#D97757',
  openai: '#10A37F',
  'openai-codex-cli': '#10A37F',
  gemini: '#4893FC',
  xai: '#FF6308',
  mistral: '#FF8205',
  groq: '#F55036',
  openrouter: '#7624F4',
  quarnex: '#E5484D',
  lmstudio: '#6C8EBF',
  localai: '#5BA88E',
  llamacpp: '#B0895B',
  'antigravity-2': '#5E6AD2',
  'antigravity-ide': '#5E6AD2',
};

export function logoOf(c: ProviderCard): { text: string; colour: string } {
  const words = c.name.split(/[\s.-]+/).filter(Boolean);
  const text = (words.length > 1 ? words[0][0] + words[1][0] : c.name.slice(0, 2)).toUpperCase();
  return { text, colour: kLogoColours[c.id] ?? '#94a3b8' };
}

export const primaryLink = (c: ProviderCard): { label: string; url: string } | null => {
  for (const [kind, label] of [
    ['setup', 'Set up'],
    ['key', 'Make key'],
    ['download', 'Download'],
    ['login', 'Sign in'],
    ['docs', 'Docs'],
  ] as const) {
    const url = c.links[kind];
    if (url) return { label, url };
  }
  return null;
};

export const cloudRisk = (c: ProviderCard): string => (c.localOnly ? 'local' : c.category === 'osint' ? 'public-data' : 'cloud');

/** A card's runtime line in the Providers tab: its key state, else what setting it up takes. */
export function runtimeLabel(c: ProviderCard, keySaved: (slot: string) => boolean | undefined): string {
  if (c.secretSlot) return `${c.name}: ${keySaved(c.secretSlot) ? 'key saved' : 'key needed'}`;
  return c.localOnly ? 'local setup needed' : 'setup needed';
}

/** How the card stands: keys from the secrets store, local runtimes as local. */
export function activation(c: ProviderCard, keySaved: (slot: string) => boolean | undefined): string {
  if (c.localOnly) return 'local';
  if (c.secretSlot) return keySaved(c.secretSlot) ? 'key saved' : 'key needed';
  return c.setupKind === 'login' ? 'login' : 'setup needed';
}
