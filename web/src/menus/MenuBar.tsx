// The menu bar: a menu opens on click, another on hover while one is open, and any click
// elsewhere closes it.
import { useEffect, useState } from 'preact/hooks';
import { powerUser, togglePowerUser } from '../app/uiState';
import { ModelMatrix } from '../providers/ModelMatrix';
import { Action, keyLabel, kMenus } from './actions';

function Entry({ action, close }: { action: Action; close(): void }) {
  const run = action.run;
  return (
    <button
      class="menu-item"
      disabled={!run}
      data-action={action.id}
      title={run ? '' : 'Not part of this build'}
      onClick={() => {
        close();
        run?.();
      }}
    >
      <span>{action.label}</span>
      <span class="menu-key">{keyLabel(action)}</span>
    </button>
  );
}

export function MenuBar() {
  const [open, setOpen] = useState<string | null>(null);
  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(null);
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [open]);
  return (
    <nav class="menubar" data-testid="menubar">
      <span class="brand">
        <span class="brand-mark">V</span>Velto IDE
      </span>
      {kMenus.map((menu) => (
        <div class="menu" key={menu.label} onMouseEnter={() => open && setOpen(menu.label)}>
          <button
            class={`menu-title${open === menu.label ? ' open' : ''}`}
            data-menu={menu.label}
            onClick={(e) => {
              e.stopPropagation();
              setOpen(open === menu.label ? null : menu.label);
            }}
          >
            {menu.label}
          </button>
          {open === menu.label && (
            <div class="menu-dropdown" onClick={(e) => e.stopPropagation()}>
              {menu.actions.map((action) => (
                <Entry action={action} close={() => setOpen(null)} key={action.id} />
              ))}
            </div>
          )}
        </div>
      ))}
      <span class="spacer" />
      <ModelMatrix />
      <button class="btn btn-small power-toggle" data-testid="power-toggle" onClick={togglePowerUser}>
        {powerUser.value ? 'Cockpit view' : 'Power User ▸ Show all'}
      </button>
    </nav>
  );
}
