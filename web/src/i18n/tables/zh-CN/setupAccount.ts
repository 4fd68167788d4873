export default {
  "setupAccount.continueAccount": "继续使用雀维账号",
  "setupAccount.restore": "登录后可恢复云端同步的设置。",
  "setupAccount.secure": "加密连接",
  "setupAccount.login": "登录并继续",
  "setupAccount.loggingIn": "正在登录…",
  "setupAccount.failed": "登录失败，请检查邮箱与密码。",
} as const;
