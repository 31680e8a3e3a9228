// The Antigravity account picker of the provider form, joined into provider.form.agy.
export default {
  account: "Antigravity account",
  accountFollow: "Follow agy's current sign-in",
  accountMissing: "The saved account is not on this computer; choose another or follow agy's sign-in",
};
