import { generatePassphrase, generatePassword, generatePin } from '../api/commands';
import { quickRequest } from './templates';

// The value the quick-generate control gives a field of this name.
export async function quickGenerate(key: string): Promise<string> {
  const r = quickRequest(key);
  const v =
    r.command === 'generate_pin'
      ? await generatePin<{ value: string }>(r.options)
      : r.command === 'generate_passphrase'
        ? await generatePassphrase<{ value: string }>(r.options)
        : await generatePassword<{ value: string }>(r.options);
  if (typeof v?.value !== 'string' || !v.value) throw new Error('no value');
  return v.value;
}
