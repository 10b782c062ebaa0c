// Column widths of the main page: the left rail and the stream column around the editor.

export const kSidebarDefault = 248;
export const kDashboardDefault = 420;
export const kSidebarRange = [100, 600] as const;
export const kDashboardRange = [100, 800] as const;
export const kSidebarKey = 'zadoruza.layout.sidebar';
export const kDashboardKey = 'zadoruza.layout.dashboard';

export interface Columns {
  sidebar: number;
  dashboard: number;
  /** A collapsed stream column is 0 wide and its splitter is hidden. */
  dashboardCollapsed: boolean;
}

export const clamp = (value: number, [low, high]: readonly [number, number]): number =>
  Math.min(high, Math.max(low, Math.round(value)));

/** Left splitter: the rail follows the pointer's x. */
export const sidebarFromPointer = (pointerX: number, gridLeft = 0): number => clamp(pointerX - gridLeft, kSidebarRange);

/** Right splitter: the stream column spans from the pointer to the grid's right edge. */
export const dashboardFromPointer = (pointerX: number, gridRight: number): number =>
  clamp(gridRight - pointerX, kDashboardRange);

/** A stored width, or the default when none (or nothing usable) is stored. */
export function startWidth(stored: number | null, fallback: number, range: readonly [number, number]): number {
  return stored === null || !Number.isFinite(stored) ? fallback : clamp(stored, range);
}

export type LayoutName = 'editorFocus' | 'agentsFocus' | 'splitEqual' | 'reset';

export function applyLayout(name: LayoutName, current: Columns, windowWidth: number): Columns {
  switch (name) {
    case 'editorFocus':
      return { ...current, sidebar: 60, dashboardCollapsed: true };
    case 'agentsFocus':
      return { sidebar: 200, dashboard: Math.floor(windowWidth * 0.6), dashboardCollapsed: false };
    case 'splitEqual': {
      const third = Math.floor((windowWidth - 8) / 3);
      return { sidebar: third, dashboard: third, dashboardCollapsed: false };
    }
    case 'reset':
      return { sidebar: kSidebarDefault, dashboard: kDashboardDefault, dashboardCollapsed: false };
  }
}

/** The widths the page announces in "layout-changed". */
export function announcedWidths(c: Columns): { sidebarWidth: number; dashboardWidth: number } {
  return { sidebarWidth: c.sidebar, dashboardWidth: c.dashboardCollapsed ? 0 : c.dashboard };
}
