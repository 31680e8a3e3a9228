// The Antigravity account picker of the provider form, joined into provider.form.agy.
export default {
  account: "Antigravity 帳號",
  accountFollow: "跟隨 agy 目前的登入",
  accountMissing: "已儲存的帳號不在這台電腦上；請另選一個，或跟隨 agy 的登入",
};
