// Agent-mode runs driven the way a user starts them: pick agents on the rail, fill the run
// options in the setup strip, press Run and wait for the new panel to settle.
import { waitFor } from './harness.mjs';

export function agentRuns(browser) {
  const $ = (selector) => browser.$(selector);
  const panelIids = () => browser.execute(() => [...document.querySelectorAll('[data-testid=stream-panel]')].map((p) => p.dataset.iid));
  const panelState = (iid) =>
    browser.execute((iid) => {
      const panel = document.querySelector(`[data-testid=stream-panel][data-iid="${CSS.escape(iid)}"]`);
      return panel
        ? {
            status: panel.dataset.status,
            text: panel.querySelector('[data-testid=panel-body]')?.textContent ?? '',
            workspace: panel.querySelector('input.field')?.value ?? '',
          }
        : null;
    }, iid);

  async function pickOnly(id) {
    await waitFor('the agent rail', () => browser.execute(() => !!document.querySelector('[data-testid=rail]')));
    for (const card of await browser.$$('[data-testid^=agent-card-]')) {
      const cardId = (await card.getAttribute('data-testid')).slice('agent-card-'.length);
      const picked = (await card.getAttribute('data-picked')) === '1';
      if (picked !== (cardId === id)) await card.click();
    }
  }

  /** Agent mode on, in `workspace`, with `verify` as the verify command. */
  async function setRunOptions(workspace, verify) {
    await waitFor('the editor', () => browser.execute(() => document.body.dataset.editorReady === '1'));
    if (!(await (await $('.setup-strip')).isExisting())) await (await $('[data-testid=power-toggle]')).click();
    await waitFor('the setup strip', async () => (await $('.setup-strip')).isExisting());
    if (!(await (await $('[data-testid=workspace-field]')).isExisting())) await (await $('.strip-toggle')).click();
    await (await $('[data-testid=workspace-field]')).setValue(workspace);
    await (await $('input[placeholder="verify command (e.g. npm test)"]')).setValue(verify);
    const agentMode = await (await $('.setup-strip')).$('label.check=agent mode');
    const box = await agentMode.$('input');
    if (!(await box.isSelected())) await box.click();
  }

  /** Runs one agent in agent mode and waits for its panel to settle: {iid, state}. */
  async function runAgent(agentId, task) {
    await pickOnly(agentId);
    const before = await panelIids();
    await (await $('[data-testid=task-box]')).setValue(task);
    await waitFor('the Run button', async () => (await $('[data-testid=run-button]')).isEnabled());
    await (await $('[data-testid=run-button]')).click();
    const [iid] = await waitFor('the new panel', async () => {
      const made = (await panelIids()).filter((iid) => !before.includes(iid));
      return made.length > 0 ? made : null;
    });
    // Generous: a run may wait on a language server loading its project.
    const state = await waitFor(
      `panel ${iid} to settle`,
      async () => {
        const now = await panelState(iid);
        return now && ['done', 'error', 'aborted'].includes(now.status) ? now : null;
      },
      180_000,
    );
    return { iid, state };
  }

  return { setRunOptions, runAgent, panelState };
}
