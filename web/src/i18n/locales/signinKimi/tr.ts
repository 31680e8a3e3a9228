// Yetkilendirme merkezinin Kimi Code, DeepSeek Harness ve Antigravity bölümleri.
export default {
  "addAccount": "Hesap ekle",
  "loading": "Hesaplar yükleniyor…",
  "signedIn": "Oturum açık",
  "needsSignIn": "Oturum açılmalı",
  "signInAgain": "Yeniden oturum aç",
  "removeAccount": "Hesabı sil",
  "openPage": "Sayfayı aç",
  "cancel": "İptal",
  "kimi": {
    "title": "Kimi Code",
    "help": "Kimi Code'un oturum açtığı Kimi hesapları, Çin anakarası veya uluslararası.",
    "empty": "Henüz Kimi hesabı yok",
    "region": "Bölge",
    "regionMainland": "Çin anakarası",
    "regionGlobal": "Uluslararası",
    "inUse": "Kullanımda",
    "use": "Kimi Code'da kullan",
    "primaryHidden": "Kimi Code'un kendi oturumu listede gizli.",
    "enterCode": "Açılan sayfaya bu kodu girin:",
    "ended": {
      "expired": "Kodun süresi doldu. Lütfen tekrar deneyin.",
      "denied": "Oturum açma reddedildi.",
      "cancelled": "Oturum açma iptal edildi."
    }
  },
  "dsh": {
    "title": "DeepSeek Harness",
    "help": "DeepSeek Harness'ın kullandığı DeepSeek platform hesabı.",
    "empty": "Oturum açılmadı",
    "signIn": "Oturum aç",
    "signOut": "Oturumu kapat",
    "account": "DeepSeek hesabı",
    "expired": "Platform bu oturumu artık kabul etmiyor; yeniden oturum açın.",
    "balance": "Bakiye",
    "bonus": "Bonus",
    "usage": "Kullanım",
    "topUp": "Yükle",
    "waiting": "Tarayıcıda onay bekleniyor…",
    "shared": "DeepSeek Harness tarafından kullanılıyor",
    "signOutTitle": "DeepSeek oturumu kapatılsın mı?",
    "signOutConfirm": "DeepSeek Harness artık bu hesapla oturum açmayacak.",
    "signOutFailed": "Oturum kapatılamadı",
    "signedInToast": "DeepSeek oturumu açıldı"
  },
  "agy": {
    "title": "Antigravity",
    "help": "Antigravity istemcisinin kullandığı Google hesabı.",
    "used": "{{name}}: %{{percent}} kullanıldı",
    "noQuota": "Kota bilgisi yok; önce agy ile oturum açın."
  }
};
