export default {
  "setupAccount.continueAccount": "Continue with a Quorvel ID",
  "setupAccount.restore": "Sign in to restore your synced settings.",
  "setupAccount.secure": "Encrypted",
  "setupAccount.login": "Sign in and continue",
  "setupAccount.loggingIn": "Signing in…",
  "setupAccount.failed": "Sign-in failed; check the e-mail and password.",
} as const;
