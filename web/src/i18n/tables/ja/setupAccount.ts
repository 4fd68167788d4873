export default {
  "setupAccount.continueAccount": "Quorvel ID で続行",
  "setupAccount.restore": "ログインすると同期済みの設定を復元できます。",
  "setupAccount.secure": "暗号化通信",
  "setupAccount.login": "ログインして続行",
  "setupAccount.loggingIn": "ログインしています…",
  "setupAccount.failed": "ログインできませんでした。メールアドレスとパスワードを確認してください。",
} as const;
