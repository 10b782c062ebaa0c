// The live column widths: read from storage at start, stored on every drag, announced to
// every window after a layout change.
import { signal } from '@preact/signals';
import { emit } from '../bridge';
import { readNumber, removeKey, writeText } from '../storage/local';
import {
  announcedWidths,
  applyLayout,
  Columns,
  kDashboardDefault,
  kDashboardKey,
  kDashboardRange,
  kSidebarDefault,
  kSidebarKey,
  kSidebarRange,
  LayoutName,
  startWidth,
} from './layoutMath';

export const columns = signal<Columns>({
  sidebar: startWidth(readNumber(kSidebarKey), kSidebarDefault, kSidebarRange),
  dashboard: startWidth(readNumber(kDashboardKey), kDashboardDefault, kDashboardRange),
  dashboardCollapsed: false,
});

function announce(): void {
  // The editor and other panes measure themselves on resize.
  window.dispatchEvent(new Event('resize'));
  emit('layout-changed', announcedWidths(columns.value)).catch(() => undefined);
}

export function setSidebar(width: number): void {
  columns.value = { ...columns.value, sidebar: width };
  writeText(kSidebarKey, String(width));
}

export function setDashboard(width: number): void {
  columns.value = { ...columns.value, dashboard: width, dashboardCollapsed: false };
  writeText(kDashboardKey, String(width));
}

export function dragEnded(): void {
  announce();
}

export function layout(name: LayoutName): void {
  columns.value = applyLayout(name, columns.value, window.innerWidth);
  if (name === 'reset') {
    removeKey(kSidebarKey);
    removeKey(kDashboardKey);
  } else {
    writeText(kSidebarKey, String(columns.value.sidebar));
    if (!columns.value.dashboardCollapsed) writeText(kDashboardKey, String(columns.value.dashboard));
  }
  announce();
}

export function toggleDashboard(): void {
  columns.value = { ...columns.value, dashboardCollapsed: !columns.value.dashboardCollapsed };
  announce();
}
