import { useEffect, useState } from 'react';
import darkHeader from '../assets/logo/logo-dark-header.png';
import darkHeader2 from '../assets/logo/logo-dark-header@2x.png';
import darkIcon from '../assets/logo/logo-dark-icon.png';
import darkIcon2 from '../assets/logo/logo-dark-icon@2x.png';
import darkSplash from '../assets/logo/logo-dark-splash.png';
import darkSplash2 from '../assets/logo/logo-dark-splash@2x.png';
import darkUnlock from '../assets/logo/logo-dark-unlock.png';
import darkUnlock2 from '../assets/logo/logo-dark-unlock@2x.png';
import lightHeader from '../assets/logo/logo-light-header.png';
import lightHeader2 from '../assets/logo/logo-light-header@2x.png';
import lightIcon from '../assets/logo/logo-light-icon.png';
import lightIcon2 from '../assets/logo/logo-light-icon@2x.png';
import lightSplash from '../assets/logo/logo-light-splash.png';
import lightSplash2 from '../assets/logo/logo-light-splash@2x.png';
import lightUnlock from '../assets/logo/logo-light-unlock.png';
import lightUnlock2 from '../assets/logo/logo-light-unlock@2x.png';

export type LogoRole = 'splash' | 'unlock' | 'header' | 'icon';

const SIZE: Record<LogoRole, number> = { splash: 148, unlock: 112, header: 48, icon: 40 };
const FILES: Record<LogoRole, { dark: [string, string]; light: [string, string] }> = {
  splash: { dark: [darkSplash, darkSplash2], light: [lightSplash, lightSplash2] },
  unlock: { dark: [darkUnlock, darkUnlock2], light: [lightUnlock, lightUnlock2] },
  header: { dark: [darkHeader, darkHeader2], light: [lightHeader, lightHeader2] },
  icon: { dark: [darkIcon, darkIcon2], light: [lightIcon, lightIcon2] },
};

const currentLook = (): 'dark' | 'light' => (document.documentElement.classList.contains('dark') ? 'dark' : 'light');

// The look of the theme on the document, followed as themes change.
function useLook(): 'dark' | 'light' {
  const [look, setLook] = useState(currentLook);
  useEffect(() => {
    const observer = new MutationObserver(() => setLook(currentLook()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
    setLook(currentLook());
    return () => observer.disconnect();
  }, []);
  return look;
}

// The logo drawn for its size, in the look of the theme.
export function Logo({ role, className = '' }: { role: LogoRole; className?: string }) {
  const size = SIZE[role];
  const look = useLook();
  const [x1, x2] = FILES[role][look];
  return <img className={`logo ${className}`.trim()} src={x1} srcSet={`${x2} 2x`} width={size} height={size} alt="" />;
}
