import type en from "./en";
const tr: typeof en = {
  app: { title: "QuvixHub", description: "Yapay zekâ kodlama istemcilerinizin sağlayıcıları ve ayarları tek yerde" },
  common: {
    save: "Kaydet", saving: "Kaydediliyor...", cancel: "İptal", confirm: "Onayla", close: "Kapat", settings: "Ayarlar",
    about: "Hakkında", version: "Sürüm", loading: "Yükleniyor...", success: "Başarılı", error: "Hata", unknown: "Bilinmiyor",
    back: "Geri", more: "Daha fazla", retry: "Yeniden dene", notBuilt: "QuvixHub'ın bu bölümü henüz hazır değil.",
  },
  provider: { addProvider: "Sağlayıcı ekle", searchButtonTip: "Sağlayıcı ara ({{shortcut}})", empty: "Henüz sağlayıcı yok", current: "Geçerli" },
  notifications: {
    saveFailedGeneric: "Kaydedilemedi, lütfen tekrar deneyin", settingsSaved: "Ayarlar kaydedildi",
    settingsSaveFailed: "Ayarlar kaydedilemedi: {{error}}", windowControlFailed: "Pencere işlemi başarısız: {{error}}",
  },
  settings: {
    language: "Dil", languageOptionChinese: "简体中文", languageOptionTraditionalChinese: "繁體中文",
    languageOptionEnglish: "English", languageOptionJapanese: "日本語", languageOptionKorean: "한국어",
    languageOptionRussian: "Русский", languageOptionTurkish: "Türkçe",
    saveFailedGeneric: "Kaydedilemedi, lütfen tekrar deneyin", autoSaveFailed: "Kaydedilemedi, lütfen tekrar deneyin",
    appearance: "Görünüm", theme: "Açık ve koyu", themeSystem: "Sistem", themeLight: "Ayın aydınlık yüzü", themeDark: "Ayın karanlık yüzü",
    density: "Yoğunluk", densityCompact: "Sıkı", densityComfortable: "Rahat", zoom: "Yakınlaştırma",
    zoomHint: "{{key}} ile + / − / 0 da yakınlaştırmayı değiştirir.", quotaDisplay: "Kota gösterimi", quotaLeft: "Kalan", quotaUsed: "Kullanılan",
    sidebarAndHeader: "Kenar çubuğu ve başlık", showProviderSearch: "Sağlayıcı aramasını göster", showProfileSwitcher: "Proje değiştiriciyi göster",
    newVersions: "Uygulamalarınızın yeni sürümleri", checkToolUpdatesOnStartup: "Açılışta uygulamalarınızın yeni sürümlerini denetle",
    windowAndTerminal: "Pencere ve terminal", launchOnStartup: "Oturum açılınca başlat", silentStartup: "Sessiz başlat",
    minimizeToTrayOnClose: "Kapatınca tepsiye küçült", useAppWindowControls: "Uygulamanın kendi pencere düğmelerini kullan",
    preferredTerminal: "Tercih edilen terminal", appsInSidebar: "Kenar çubuğundaki uygulamalar", openApps: "Uygulamaları aç",
    configDirectory: "Yapılandırma dizini",
    sections: { general: "Genel", appConfig: "Uygulama yapılandırması", network: "Ağ", data: "Veri", about: "Hakkında" },
  },
  dbUpgrade: {
    title: "Veritabanı sürümü çok yeni",
    description: "Bu veritabanı QuvixHub'ın daha yeni bir sürümüyle oluşturuldu. Devam etmek için uygulamayı yükseltin. Yükseltme verilerinizi silmez.",
    versionInfo: "Veritabanı v{{db}} · Uygulama v{{supported}} destekliyor", dbPath: "Veritabanı dosyası",
    checking: "Kullanılabilir güncellemeler denetleniyor…", updateAvailable: "v{{version}} sürümü mevcut; yükselttikten sonra devam edebilirsiniz.",
    incompatibleTitle: "Yükseltme bunu çözmez",
    incompatibleDescription: "Zaten en son sürümdesiniz, ancak veritabanı (v{{db}}) bu uygulamanın desteklediğinden (v{{supported}}) hâlâ daha yeni. Büyük olasılıkla üçüncü taraf bir istemci ya da daha yeni bir derleme oluşturdu; resmi uygulamayı yükseltmek onu uyumlu yapamaz.",
    openReleases: "Sürümler sayfasını aç", openConfigDir: "Yapılandırma klasörünü aç", quit: "Çık",
  },
  errors: {
    configLoadFailedTitle: "Yapılandırma yüklenemedi", frontendCrashTitle: "Arayüzde bir sorun oluştu",
    frontendCrashMessage: "Hata, uygulamanın tanılama günlüğüne yazılmaya çalışıldı. Arayüzü yeniden yükleyin; sorun sürerse bildirirken günlüğü ekleyin.",
    reloadInterface: "Arayüzü yeniden yükle",
  },
  nav: {
    collapseSidebar: "Kenar çubuğunu daralt", expandSidebar: "Kenar çubuğunu genişlet", mcp: "MCP", skills: "Beceriler",
    prompts: "İstemler", sessions: "Oturumlar", usage: "Kullanım kayıtları", apps: "Uygulamalar", settings: "Ayarlar",
    back: "Geri", skipToContent: "İçeriğe geç",
  },
  usageLogs: {
    title: "Kullanım kayıtlarınızı Quvix web sitesinde görün", description: "Quvix anahtarlarınızın istekleri, belirteçleri ve maliyetleri web sitesinde listelenir.",
    open: "Kullanım kayıtlarını aç", copy: "Bağlantıyı kopyala", copied: "Bağlantı kopyalandı", copyFailed: "Bağlantı kopyalanamadı: {{error}}",
    openFailed: "Tarayıcı açılamadı: {{error}}", why: "Kullanım, isteklerin karşılandığı yerde kaydedilir; bu yüzden tam tablo web sitesindedir.",
  },
  appPage: { more: "Daha fazla", viewSessions: "Oturumları göster", configDirectory: "Yapılandırma dizini", installAndUpgrade: "Kur ve yükselt", hideFromSidebar: "Kenar çubuğundan gizle" },
  quvixEntry: { title: "Quvix · Route", hint: "Quvix hesabınızın modelleri ve anahtarları" },
  migration: {
    success: "Yapılandırma taşındı",
    skillsSuccess: "{{count}} beceri otomatik olarak ortak yönetime aktarıldı",
    skillsFailed: "Beceriler otomatik olarak aktarılamadı",
    skillsFailedDescription: "Becerileri elle aktarmak için Beceriler sayfasını açıp \"Mevcutları içe aktar\"a tıklayın (ya da yeniden başlatıp tekrar deneyin).",
  },
};
export default tr;
