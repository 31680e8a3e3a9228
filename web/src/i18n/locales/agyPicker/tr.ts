// The Antigravity account picker of the provider form, joined into provider.form.agy.
export default {
  account: "Antigravity hesabı",
  accountFollow: "agy'nin geçerli oturumunu izle",
  accountMissing: "Kaydedilen hesap bu bilgisayarda yok; başka birini seçin ya da agy'nin oturumunu izleyin",
};
