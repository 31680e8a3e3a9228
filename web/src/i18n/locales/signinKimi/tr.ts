// Yetkilendirme merkezinin Kimi Code, DeepSeek Harness ve Antigravity bölümleri.
export default {
  "signedIn": "Oturum açık",
  "signInAgain": "Yeniden oturum aç",
  "kimi": {
    "title": "Kimi Code",
    "help": "Kimi Code'un oturum açtığı Kimi hesapları, Çin anakarası veya uluslararası.",
    "empty": "Henüz Kimi hesabı yok",
    "region": "Bölge",
    "regionMainland": "Çin anakarası",
    "regionGlobal": "Uluslararası",
    "continue": "Devam",
  },
  "dsh": {
    "title": "DeepSeek Harness",
    "help": "DeepSeek Harness'ın kullandığı DeepSeek platform hesabı.",
    "empty": "Oturum açılmadı",
    "signIn": "Oturum aç",
    "usage": "Kullanım",
    "topUp": "Yükle",
    "signOutTitle": "DeepSeek oturumu kapatılsın mı?",
    "signOutFailed": "Oturum kapatılamadı",
  },
  "agy": {
    "title": "Antigravity",
    "help": "Antigravity istemcisinin kullandığı Google hesabı.",
    "used": "{{name}}: %{{percent}} kullanıldı",
    "noQuota": "Kota bilgisi yok; önce agy ile oturum açın."
  }
};
