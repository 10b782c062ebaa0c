// The one-line message at the bottom of the window.
import { signal } from '@preact/signals';

export type ToastKind = 'ok' | 'warn' | 'err';
export interface ToastLine {
  text: string;
  kind: ToastKind;
  serial: number;
}

export const currentToast = signal<ToastLine | null>(null);
let serial = 0;
let timer: ReturnType<typeof setTimeout> | undefined;

export function toast(text: string, kind: ToastKind = 'ok'): void {
  serial += 1;
  currentToast.value = { text, kind, serial };
  clearTimeout(timer);
  timer = setTimeout(() => (currentToast.value = null), 3200);
}
