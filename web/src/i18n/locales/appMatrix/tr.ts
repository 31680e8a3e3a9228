// The app matrix's texts (tr).
export default {
  columnAria: "{{app}}: {{total}} öğeden {{enabled}} tanesinde etkin",
  searchStatus_one: "{{count}} sonuç", searchStatus_other: "{{count}} sonuç",
  undo: "Geri al",
  clearSearch: "Aramayı temizle",
  pop: {
    count: "{{total}} {{noun}} içinden {{enabled}} tanesinde etkin",
    failCount_one: "{{count}} yazma başarısız", failCount_other: "{{count}} yazma başarısız",
    enableRest: "Kalan {{count}} için etkinleştir",
    enableAll: "Tümü için etkinleştir",
    disableAll: "Tümü için devre dışı bırak",
    scopeSearch: "Arama sonuçlarına uygulanır",
    scopeFilter: "Süzülmüş listeye uygulanır",
    scopeAll: "Tüm listeye uygulanır",
  },
  toast: {
    enabled_one: "{{app}} içinde {{count}} öğe için etkinleştirildi", enabled_other: "{{app}} içinde {{count}} öğe için etkinleştirildi",
    disabled_one: "{{app}} içinde {{count}} öğe için devre dışı bırakıldı", disabled_other: "{{app}} içinde {{count}} öğe için devre dışı bırakıldı",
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
