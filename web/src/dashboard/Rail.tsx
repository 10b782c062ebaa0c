// The left rail: one card per agent instance, to pick the agents of the next run.
import { useState } from 'preact/hooks';
import { cardTags, kCustomModelOption, pickerOptions, providerColour } from './agents';
import { addCopy, Instance, installedModels, instances, modelLists, modelOf, removeCopy, selected, setModel, toggleCard } from './store';

function ModelPicker({ inst }: { inst: Instance }) {
  const [custom, setCustom] = useState(false);
  const current = modelOf(inst);
  if (custom) {
    return (
      <input
        class="card-model"
        placeholder="model id"
        value={current}
        autoFocus
        onClick={(e) => e.stopPropagation()}
        onChange={(e) => setModel(inst.iid, (e.target as HTMLInputElement).value.trim())}
        onBlur={() => setCustom(false)}
      />
    );
  }
  const listed = pickerOptions(inst.def.provider, modelLists.value, installedModels.value, current);
  // An empty model id leaves the choice to the runtime.
  const options = current === '' ? ['', ...listed] : listed;
  return (
    <select
      class="card-model"
      aria-label={`${inst.label} model`}
      value={current}
      onClick={(e) => e.stopPropagation()}
      onChange={(e) => {
        const value = (e.target as HTMLSelectElement).value;
        if (value === kCustomModelOption) setCustom(true);
        else setModel(inst.iid, value);
      }}
    >
      {options.map((o) => (
        <option value={o} key={o}>
          {o || '(runtime default)'}
        </option>
      ))}
    </select>
  );
}

function Card({ inst }: { inst: Instance }) {
  const isCopy = inst.iid.includes('#');
  const picked = selected.value.has(inst.iid);
  return (
    <div
      class={`agent-card${picked ? ' picked' : ''}`}
      style={{ '--agent': providerColour(inst.def.provider) }}
      data-testid={`agent-card-${inst.iid}`}
      data-picked={picked ? '1' : '0'}
      title={`${inst.label} — ${inst.def.blurb}`}
      role="button"
      aria-pressed={picked}
      onClick={() => toggleCard(inst)}
    >
      <div class="card-head">
        <span class="card-dot" />
        <span class="card-name">{inst.label}</span>
        <span class="spacer" />
        <button class="icon-btn" title="Add a copy" onClick={(e) => (e.stopPropagation(), addCopy(inst))}>
          +
        </button>
        {isCopy && (
          <button class="icon-btn" title="Remove this copy" onClick={(e) => (e.stopPropagation(), removeCopy(inst))}>
            ✕
          </button>
        )}
      </div>
      <div class="card-blurb">{inst.def.blurb}</div>
      <div class="card-tags">
        {cardTags(inst.def).map((t) => (
          <span class="tag" key={t}>
            {t}
          </span>
        ))}
      </div>
      <ModelPicker inst={inst} />
    </div>
  );
}

export function Rail() {
  return (
    <aside class="rail" data-testid="rail">
      <div class="section-title">Agents</div>
      <div class="rail-cards">
        {instances.value.map((inst) => (
          <Card inst={inst} key={inst.iid} />
        ))}
      </div>
    </aside>
  );
}
