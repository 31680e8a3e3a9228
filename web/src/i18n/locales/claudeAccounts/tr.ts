// Hesap merkezinin Claude bölümü.
export default {
  title: "Claude",
  empty: "Henüz Claude hesabı yok",
  added: "{{date}} tarihinde eklendi",
  pending: {
    openPage: "Oturum açma sayfasını aç",
    copyLink: "Bağlantıyı kopyala",
    cancel: "İptal",
    notReturned: "Yetkilendirmeden sonra buraya dönmediniz mi?",
  },
  pasteSubmit: "Gönder",
};
