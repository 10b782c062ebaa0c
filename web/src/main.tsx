import { render } from 'preact';
import { inShell, markReady } from './bridge';
import { Frame } from './frame/Frame';

render(<Frame product="Velto IDE" inShell={inShell} />, document.getElementById('app')!);
void markReady();
