// The right-hand column: tabs of the runs and their stream panels.
import { Component, FunctionComponent } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { AdaptersView } from '../adapters/AdaptersView';
import { GridButton, GridOverlay } from '../multigrid/MultiGrid';
import { panes } from '../panes/panes';
import { PaneStack } from '../panes/PaneStack';
import { adaptersShown } from '../viewpanes/openViews';
import { scheduleShelving, shelveIn } from './panelShelf';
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
    scheduleShelving();
  });
  shelveIn(box);
  if (observedPanels) panelsHeight.unobserve(observedPanels);
  observedPanels = box;
  if (box) panelsHeight.observe(box);
}

// Draws a part of the column again only when one of its props changes by identity. A long
// session keeps hundreds of tabs and panels and each Run adds one of each; drawing them all
// again for that cost 5–11 ms of the frame with 230–350 kept. A panel's text, status and
// strips follow their own signals, so nothing else needs it drawn again.
function drawnOnChange<P extends object>(Inner: FunctionComponent<P>) {
  return class extends Component<P> {
    shouldComponentUpdate(next: P): boolean {
      return (Object.keys(next) as (keyof P)[]).some((k) => next[k] !== this.props[k]);
    }

    render() {
      return <Inner {...this.props} />;
    }
  };
}

function StreamTab({ tab, active, onMenu }: { tab: Tab; active: boolean; onMenu(menu: Menu): void }) {
  return (
    <div
      role="tab"
      class={`tab${active ? ' active' : ''}${tab.pinned ? ' pinned' : ''}`}
      data-testid="stream-tab"
      data-iid={tab.iid}
      title={tab.label}
      onClick={() => selectTab(tab.iid)}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu({ tab, x: e.clientX, y: e.clientY });
      }}
    >
      <span class="tab-label">{tab.label}</span>
      <button class="tab-btn" title={tab.pinned ? 'Unpin' : 'Pin'} onClick={(e) => (e.stopPropagation(), updateTab(tab.iid, { pinned: !tab.pinned }))}>
        {tab.pinned ? '📌' : '⚲'}
      </button>
      <button class="tab-btn" title="Pop out" onClick={(e) => (e.stopPropagation(), void popOut(tab.iid, tab.label))}>
        ⇱
      </button>
      <button class="tab-btn" title="Close" data-testid="tab-close" onClick={(e) => (e.stopPropagation(), closeTab(tab.iid))}>
        ✕
      </button>
    </div>
  );
}

const KeptTab = drawnOnChange(StreamTab);
// A panel is given its tab's collapsed state, not the tab: a Run adds its tabs after its
// panels, which would otherwise all be drawn again then.
const KeptPanel = drawnOnChange(StreamPanel);

export function StreamColumn() {
  const [menu, setMenu] = useState<Menu | null>(null);
  // Panels come and go: the rest may be shelved or shown anew.
  useEffect(scheduleShelving);
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [menu]);
  const list = tabs.value;
  // Grid cells keep their own panels, shown in the grid only.
  const shown = panels.value.filter((p) => !p.iid.startsWith('grid-'));
  const tabOf = new Map(list.map((t) => [t.iid, t]));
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
            <KeptTab key={t.iid} tab={t} active={activeTab.value === t.iid} onMenu={setMenu} />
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
          <>
            {shown.map((p) => (
              <KeptPanel panel={p} collapsed={tabOf.get(p.iid)?.collapsed ?? false} key={p.iid} />
            ))}
            <div class="panels-end" />
          </>
        )}
      </div>
      {menu && <TabMenu menu={menu} close={() => setMenu(null)} />}
      <GridOverlay />
    </section>
  );
}
