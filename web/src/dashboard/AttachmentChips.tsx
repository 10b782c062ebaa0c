import type { ImageAttachment, TextAttachment } from './runs';
import { chipName } from './runs';

export function AttachmentChips({ images, texts, onClear }: { images: ImageAttachment[]; texts: TextAttachment[]; onClear(): void }) {
  if (images.length === 0 && texts.length === 0) return null;
  return (
    <div class="chips">
      {images.map((img, i) => (
        <span class="chip" key={`i${i}`}>
          <img src={`data:${img.mime};base64,${img.b64}`} width={64} height={64} alt="" />
          {chipName(img.name, 'image')}
        </span>
      ))}
      {texts.map((t, i) => (
        <span class="chip" key={`t${i}`}>
          📄 {chipName(t.name, 'text')}
        </span>
      ))}
      <button class="link-btn" onClick={onClear}>
        ✕ clear
      </button>
    </div>
  );
}
