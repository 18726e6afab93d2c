// The six code boxes take a pasted text only when it holds exactly six digits.
export function pastedCode(text: string): string[] | null {
  const digits = text.replace(/\D/g, '');
  return digits.length === 6 ? digits.split('') : null;
}
