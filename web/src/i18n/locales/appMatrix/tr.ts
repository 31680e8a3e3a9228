// The app matrix's texts (tr).
export default {
  columnAria: "{{app}}: {{total}} öğeden {{enabled}} tanesinde etkin",
  searchStatus: "{{count}} sonuç",
  undo: "Geri al",
  clearSearch: "Aramayı temizle",
  pop: {
    count: "{{total}} {{noun}} içinden {{enabled}} tanesinde etkin",
    failCount: "{{count}} yazma başarısız",
    enableRest: "Kalan {{count}} için etkinleştir",
    enableAll: "Tümü için etkinleştir",
    disableAll: "Tümü için devre dışı bırak",
    scopeSearch: "Arama sonuçlarına uygulanır",
    scopeFilter: "Süzülmüş listeye uygulanır",
    scopeAll: "Tüm listeye uygulanır",
  },
  toast: {
    enabled: "{{app}} içinde {{count}} öğe için etkinleştirildi",
    disabled: "{{app}} içinde {{count}} öğe için devre dışı bırakıldı",
    partial: "{{total}} öğeden {{failed}} tanesi {{app}} içine yazılamadı",
    undone: "Değişiklik geri alındı",
  },
  cell: { on: "{{app}} içinde etkin", off: "{{app}} içinde etkin değil", fail: "{{app}} içine yazma başarısız" },
  ompDiscovery: {
    title: "Oh My Pi sunucuları kendisi bulur",
    help: "Oh My Pi, keşif sağlayıcıları aracılığıyla diğer istemcilerin klasörlerini de okur. Yalnızca QuvixHub'ın yazdıklarını kullanması için bunları kapatın.",
    docsLink: "Keşif nasıl kapatılır",
  },
};
