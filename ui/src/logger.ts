// Console logger of the interface: lines "[<ISO time>] [<LEVEL>] [<component>] <message>".
const levels = ['debug', 'info', 'warn', 'error'] as const;
type Level = (typeof levels)[number];
const threshold: Level = 'warn';

function log(level: Level, component: string, message: string, ...rest: unknown[]) {
  if (levels.indexOf(level) < levels.indexOf(threshold)) return;
  const line = `[${new Date().toISOString()}] [${level.toUpperCase()}] [${component}] ${message}`;
  (level === 'error' ? console.error : level === 'warn' ? console.warn : console.log)(line, ...rest);
}

export const logger = {
  debug: (c: string, m: string, ...r: unknown[]) => log('debug', c, m, ...r),
  info: (c: string, m: string, ...r: unknown[]) => log('info', c, m, ...r),
  warn: (c: string, m: string, ...r: unknown[]) => log('warn', c, m, ...r),
  error: (c: string, m: string, ...r: unknown[]) => log('error', c, m, ...r),
};

declare const __SORVEL_VERSION__: string;
export const versionString: string = typeof __SORVEL_VERSION__ === 'string' ? __SORVEL_VERSION__ : '4.2.0';
