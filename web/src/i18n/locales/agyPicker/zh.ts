// The Antigravity account picker of the provider form, joined into provider.form.agy.
export default {
  account: "Antigravity 账号",
  accountFollow: "跟随 agy 当前登录",
  accountMissing: "已保存的账号不在这台电脑上；请另选一个，或跟随 agy 的登录",
};
