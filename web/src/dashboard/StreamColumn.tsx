// The right-hand column: tabs of the runs and their stream panels.
import { useEffect, useState } from 'preact/hooks';
import { AdaptersView } from '../adapters/AdaptersView';
import { GridButton, GridOverlay } from '../multigrid/MultiGrid';
import { panes } from '../panes/panes';
import { PaneStack } from '../panes/PaneStack';
import { adaptersShown } from '../viewpanes/openViews';
import { StreamPanel } from './StreamPanel';
import { activeTab, closeOtherTabs, closeTab, panels, popOut, selectTab, Tab, tabs, updateTab } from './store';

interface Menu {
  tab: Tab;
  x: number;
  y: number;
}

function TabMenu({ menu, close }: { menu: Menu; close(): void }) {
  const { tab } = menu;
  const item = (label: string, act: () => void) => (
    <button class="menu-item" onClick={() => (close(), act())}>
      {label}
    </button>
  );
  return (
    <div class="menu-dropdown context-menu" style={{ left: `${menu.x}px`, top: `${menu.y}px` }} onClick={(e) => e.stopPropagation()}>
      {item(tab.collapsed ? 'Expand Tab' : 'Collapse Tab', () => updateTab(tab.iid, { collapsed: !tab.collapsed }))}
      {item(tab.pinned ? 'Unpin Tab' : 'Pin Tab', () => updateTab(tab.iid, { pinned: !tab.pinned }))}
      {item('Pop Out to Window', () => void popOut(tab.iid, tab.label))}
      {item('Close Tab', () => closeTab(tab.iid))}
      {item('Close Other Tabs', () => closeOtherTabs(tab.iid))}
    </div>
  );
}

// The panels' visible height, as a length a panel's height limit can use. A size container
// (100cqh) gave the same length, but WebKit then laid out every panel kept whenever anything
// in the column changed: adding a tab cost 5–7 ms with 200 panels, against 1.5 ms.
let panelsHeight: ResizeObserver | null = null;
let observedPanels: Element | null = null;

function followPanelsHeight(box: HTMLDivElement | null): void {
  panelsHeight ??= new ResizeObserver((entries) => {
    for (const { target, contentRect } of entries) (target as HTMLElement).style.setProperty('--panels-height', `${contentRect.height}px`);
  });
  if (observedPanels) panelsHeight.unobserve(observedPanels);
  observedPanels = box;
  if (box) panelsHeight.observe(box);
}

export function StreamColumn() {
  const [menu, setMenu] = useState<Menu | null>(null);
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [menu]);
  const list = tabs.value;
  // Grid cells keep their own panels, shown in the grid only.
  const shown = panels.value.filter((p) => !p.iid.startsWith('grid-'));
  if (adaptersShown.value) {
    return (
      <section class="stream-column" data-testid="stream-column">
        <AdaptersView />
      </section>
    );
  }
  return (
    <section class="stream-column" data-testid="stream-column">
      <div class="column-head">
        <span class="section-title" data-testid="stream-title">
          Live agent streams ({list.length} tab{list.length === 1 ? '' : 's'})
        </span>
        <span class="spacer" />
        <GridButton />
      </div>
      {list.length > 0 && (
        <div class="tab-row" role="tablist">
          {list.map((t) => (
            <div
              key={t.iid}
              role="tab"
              class={`tab${activeTab.value === t.iid ? ' active' : ''}${t.pinned ? ' pinned' : ''}`}
              data-testid="stream-tab"
              data-iid={t.iid}
              title={t.label}
              onClick={() => selectTab(t.iid)}
              onContextMenu={(e) => {
                e.preventDefault();
                setMenu({ tab: t, x: e.clientX, y: e.clientY });
              }}
            >
              <span class="tab-label">{t.label}</span>
              <button class="tab-btn" title={t.pinned ? 'Unpin' : 'Pin'} onClick={(e) => (e.stopPropagation(), updateTab(t.iid, { pinned: !t.pinned }))}>
                {t.pinned ? '📌' : '⚲'}
              </button>
              <button class="tab-btn" title="Pop out" onClick={(e) => (e.stopPropagation(), void popOut(t.iid, t.label))}>
                ⇱
              </button>
              <button class="tab-btn" title="Close" data-testid="tab-close" onClick={(e) => (e.stopPropagation(), closeTab(t.iid))}>
                ✕
              </button>
            </div>
          ))}
        </div>
      )}
      <div class="panels" ref={followPanelsHeight}>
        <PaneStack />
        {shown.length === 0 && panes.value.length > 0 ? null : shown.length === 0 ? (
          <div class="empty-state">
            <div class="empty-title">No active runs.</div>
            <div class="muted">Pick agents, type a task under the editor and press Ctrl+Enter.</div>
          </div>
        ) : (
          shown.map((p) => <StreamPanel panel={p} tab={list.find((t) => t.iid === p.iid)} key={p.iid} />)
        )}
      </div>
      {menu && <TabMenu menu={menu} close={() => setMenu(null)} />}
      <GridOverlay />
    </section>
  );
}
