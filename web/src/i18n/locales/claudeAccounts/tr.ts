// Hesap merkezinin Claude bölümü, silme penceresi ve Claude hesap seçicisi.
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
  remove: {
    title: "Bu Claude hesabı silinsin mi?",
    lead: "QuvixHub'ın bu hesap için sakladığı oturum bilgileri silinir. Bu geri alınamaz.",
    broken: "Bu sağlayıcılar bu hesabı kullanıyor ve çalışmayı bırakacak:",
    moved: "Bu sağlayıcılar Claude Code oturumunu izliyor ve onun açık olduğu hesabı kullanacak:",
    none: "Bu hesabı kullanan sağlayıcı yok.",
    cancel: "İptal",
  },
  picker: {
    follow: "Claude Code oturumunu izle",
    manage: "Claude hesaplarını ekle veya yönet",
    missing: "Kaydedilen hesap bu bilgisayarda yok",
  },
};
