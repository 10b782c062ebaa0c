import { ConsoleView } from './ConsoleView';
import type { CommandConsole } from './consoles';

export function ConsolePane({ console: made }: { console: CommandConsole }) {
  return <ConsoleView console={made} closable={false} />;
}
