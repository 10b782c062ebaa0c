// The wrapper around an artifact's payload: its size as pretty JSON, its first keys, and the
// payload itself, or its first characters when it is too large to keep whole.

export const kArtifactBodySchema = 'zadoruza.work_package_artifact_body.v1';
export const kBodyLimit = 20_000;

export interface ArtifactBody {
  schema: typeof kArtifactBodySchema;
  source: string;
  contentType: 'application/json';
  bytes: number;
  truncated: boolean;
  keys: string[];
  data: unknown;
}

/** Two-space JSON in which any object met a second time is written as "[Circular]". */
export function prettyJson(value: unknown): string {
  const seen = new WeakSet<object>();
  const text = JSON.stringify(
    value,
    (_key, v: unknown) => {
      if (typeof v === 'object' && v !== null) {
        if (seen.has(v)) return '[Circular]';
        seen.add(v);
      }
      return v;
    },
    2,
  );
  return text ?? '';
}

export function artifactBody(source: string, payload: unknown, limit = kBodyLimit): ArtifactBody {
  const json = prettyJson(payload);
  const truncated = json.length > limit;
  const isObj = typeof payload === 'object' && payload !== null && !Array.isArray(payload);
  return {
    schema: kArtifactBodySchema,
    source,
    contentType: 'application/json',
    bytes: json.length,
    truncated,
    keys: isObj ? Object.keys(payload as object).slice(0, 12) : [],
    data: truncated ? { truncatedJson: json.slice(0, limit) } : payload,
  };
}

/** "body 1,234 chars / captured / keys a, b" — the line shown under a record. */
export function bodySummary(body: ArtifactBody, locale?: string): string {
  let line = `body ${body.bytes.toLocaleString(locale)} chars${body.truncated ? ' / truncated' : ' / captured'}`;
  if (body.keys.length > 0) line += ` / keys ${body.keys.slice(0, 5).join(', ')}`;
  return line;
}

export function bodyPreview(body: ArtifactBody): string {
  return prettyJson(body.data).slice(0, 1800);
}
