// The Antigravity account picker of the provider form, joined into provider.form.agy.
export default {
  account: "Аккаунт Antigravity",
  accountFollow: "Использовать текущий вход agy",
  accountMissing: "Сохранённого аккаунта нет на этом компьютере; выберите другой или используйте вход agy",
};
