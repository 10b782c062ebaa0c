// Form controls for the settings record: one control per field, built from its description.
import { signal } from '@preact/signals';
import { ComponentChildren } from 'preact';
import { errorText, invoke } from '../bridge';
import { fieldOf } from './record';

/** The dialog's working copy of the record; saved only with Save Changes. */
export const draft = signal<Record<string, unknown>>({});

export const setDraft = (key: string, value: unknown): void => {
  draft.value = { ...draft.value, [key]: value };
};

const inputValue = (e: Event): string => (e.target as HTMLInputElement).value;

export function Row({ label, children, hint }: { label: string; children: ComponentChildren; hint?: string }) {
  return (
    <label class="settings-row">
      <span class="settings-label">{label}</span>
      <span class="settings-control">{children}</span>
      {hint && <span class="settings-hint muted">{hint}</span>}
    </label>
  );
}

/** The control of one field, as its kind asks (choice, number, check box, text). */
export function Field({ k, label, placeholder }: { k: string; label?: string; placeholder?: string }) {
  const f = fieldOf(k);
  const value = draft.value[k];
  const shown = label ?? f.label;
  switch (f.kind) {
    case 'choice':
      return (
        <Row label={shown}>
          <select class="field" data-setting={k} value={String(value ?? f.def)} onChange={(e) => setDraft(k, (e.target as HTMLSelectElement).value)}>
            {f.choices.map(([v, l]) => (
              <option value={v} key={v}>
                {l}
              </option>
            ))}
          </select>
        </Row>
      );
    case 'number':
      // Free text, so that an unreadable entry reaches the save rule (its default) as typed.
      return (
        <Row label={shown} hint={`${f.min}–${f.max}`}>
          <input class="field field-number" inputMode="numeric" data-setting={k} value={value === undefined ? '' : String(value)} onInput={(e) => setDraft(k, inputValue(e))} />
        </Row>
      );
    case 'bool':
      return (
        <label class="settings-check">
          <input type="checkbox" data-setting={k} checked={value !== false} onChange={(e) => setDraft(k, (e.target as HTMLInputElement).checked)} />
          <span>{shown}</span>
        </label>
      );
    default:
      return (
        <Row label={shown}>
          <input class="field" data-setting={k} placeholder={placeholder} value={typeof value === 'string' ? value : ''} onInput={(e) => setDraft(k, inputValue(e))} />
        </Row>
      );
  }
}

/** A path field with Browse: the core's file or folder chooser fills it; a cancel changes nothing. */
export function PathField({ k, label, placeholder, folder }: { k: string; label: string; placeholder?: string; folder: boolean }) {
  const value = draft.value[k];
  const browse = async () => {
    try {
      const current = typeof value === 'string' ? value.trim() : '';
      const chosen = await invoke<string | null>(folder ? 'select_folder' : 'select_file', current ? { defaultPath: current } : {});
      if (typeof chosen === 'string' && chosen !== '') setDraft(k, chosen);
    } catch (error) {
      console.warn(`Browse for ${label} failed: ${errorText(error)}`);
    }
  };
  return (
    <Row label={label}>
      <span class="path-field">
        <input class="field" data-setting={k} placeholder={placeholder} value={typeof value === 'string' ? value : ''} onInput={(e) => setDraft(k, inputValue(e))} />
        <button type="button" class="btn btn-small" data-browse={k} onClick={(e) => (e.preventDefault(), void browse())}>
          Browse
        </button>
      </span>
    </Row>
  );
}

export function Section({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section class="settings-section">
      <h3>{title}</h3>
      {children}
    </section>
  );
}
