// Files attached to the next turn: images travel as Base64, anything else as text.
import { toast } from '../toast/toast';
import type { ImageAttachment, TextAttachment } from './runs';

export function base64OfBytes(bytes: Uint8Array): string {
  // In slices, so a large image never builds one huge argument list.
  let binary = '';
  for (let at = 0; at < bytes.length; at += 32_768) {
    binary += String.fromCharCode(...bytes.subarray(at, at + 32_768));
  }
  return btoa(binary);
}

export interface Attached {
  images: ImageAttachment[];
  texts: TextAttachment[];
}

function nameOf(file: File): string {
  if (file.name) return file.name;
  return file.type.startsWith('image/') ? 'pasted-image.png' : 'pasted-file.txt';
}

export async function readAttachments(files: Iterable<File>): Promise<Attached> {
  const out: Attached = { images: [], texts: [] };
  for (const file of files) {
    const name = nameOf(file);
    try {
      if (file.type.startsWith('image/')) {
        const bytes = new Uint8Array(await file.arrayBuffer());
        out.images.push({ name, mime: file.type || 'image/png', b64: base64OfBytes(bytes) });
      } else {
        const content = await file.text();
        if (content.includes('\u0000')) throw new Error('binary');
        out.texts.push({ name, content });
      }
    } catch {
      toast(`Couldn't read ${name} as text.`, 'err');
    }
  }
  return out;
}
