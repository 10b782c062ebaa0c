import { render } from 'preact';
import { paintTheme, theme } from '../themes/applyTheme';
import { Popout } from './Popout';
import { startPopout } from './popoutState';
import '../styles/popout.css';

paintTheme(theme.value);
render(<Popout />, document.getElementById('app')!);
void startPopout();
