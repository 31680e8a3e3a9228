// The Antigravity account picker of the provider form, joined into provider.form.agy.
export default {
  account: "Antigravity アカウント",
  accountFollow: "agy の現在のサインインに従う",
  accountMissing: "保存されたアカウントはこのコンピューターにありません。別のアカウントを選ぶか、agy のサインインに従ってください",
};
