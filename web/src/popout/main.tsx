import { render } from 'preact';
import { emit, inShell, markReady } from '../bridge';
import { Frame } from '../frame/Frame';

const query = new URLSearchParams(window.location.search);
const id = query.get('id') ?? '';
const name = query.get('name') || id;
document.title = `ZadorUZA - ${name}`;

render(<Frame product={`ZadorUZA - ${name}`} inShell={inShell} />, document.getElementById('app')!);
void markReady().then(() => (inShell ? emit('popout-ready', { id }) : undefined));
