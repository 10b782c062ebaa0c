// The LAN dialog's checks and the QR picture's source.
import { signal } from '@preact/signals';

export const lanDialogOpen = signal(false);

export const kInvalidPort = 'Invalid port number (must be 1024–65535).';

/** The port typed, when it is a whole number in [1024, 65535]. */
export function readPort(text: string): number | null {
  if (!/^\s*\d+\s*$/.test(text)) return null;
  const port = Number(text);
  return port >= 1024 && port <= 65535 ? port : null;
}

/**
 * The QR code as an image address. The core sends Base64 of an SVG document; Base64 of a PNG
 * begins "iVBOR". Either way it is shown as an image, never as markup.
 */
export function qrImageSource(b64: string): string {
  const text = b64.trim();
  if (text === '') return '';
  const svg = text.includes('svg') || !text.startsWith('iVBOR');
  return `data:${svg ? 'image/svg+xml' : 'image/png'};base64,${text}`;
}

export interface LanStatus {
  running: boolean;
  port: number | null;
  url: string | null;
}

export function readStatus(value: unknown): LanStatus {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  return {
    running: v.running === true,
    port: typeof v.port === 'number' ? v.port : null,
    url: typeof v.url === 'string' ? v.url : null,
  };
}
