import { coderBusy, indexBadge, indexNow, indexResult, progress, buildCoderModel } from './knowledge';

export function IndexStrip() {
  const badge = indexBadge.value;
  const bar = progress.value;
  return (
    <div class="index-strip" data-testid="index-strip">
      <span class="strip-title">◈ SecondVelto</span>
      <span class={`badge badge-${badge.tone}`}>{badge.text}</span>
      <span class="muted ellipsis">{badge.detail}</span>
      {bar && (
        <span class="progress">
          <span class="progress-bar" style={{ width: `${bar.pct}%` }} />
          <span class="progress-text">
            {bar.pct}% {bar.text}
          </span>
        </span>
      )}
      <span class="spacer" />
      <span class="muted ellipsis">{indexResult.value}</span>
      <button class="btn btn-small" onClick={() => void indexNow()}>
        ⟳ Index
      </button>
      <button class="btn btn-small" disabled={coderBusy.value} onClick={() => void buildCoderModel()}>
        ⚙ Coder model
      </button>
    </div>
  );
}
