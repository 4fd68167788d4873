// The checks of the account forms.

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const EMAIL_LIMIT = 254;
const PASSWORD_MIN = 8;
export const PASSWORD_MAX = 128;
export const NAME_LIMIT = 40;

export function emailOk(email: string): boolean {
  const trimmed = email.trim();
  return trimmed.length <= EMAIL_LIMIT && EMAIL_PATTERN.test(trimmed);
}

export function passwordLengthOk(password: string): boolean {
  const length = Array.from(password).length;
  return length >= PASSWORD_MIN && length <= PASSWORD_MAX;
}

type PasswordChangeProblem = "account.passwordLength" | "account.passwordMismatch" | "account.passwordUnchanged" | null;

export function passwordChangeProblem(current: string, next: string, repeat: string): PasswordChangeProblem {
  if (Array.from(next).length < PASSWORD_MIN || Array.from(next).length > PASSWORD_MAX) return "account.passwordLength";
  if (next !== repeat) return "account.passwordMismatch";
  if (next === current) return "account.passwordUnchanged";
  return null;
}

export function nameProblem(name: string): "account.nameRequired" | null {
  return name.trim() === "" ? "account.nameRequired" : null;
}
