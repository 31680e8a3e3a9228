import type { Bundle } from "../bundle";
import type en from "./en";

const pageParts: Bundle<typeof en> = {
  env: {
    warning: {
      title: "Ortam Değişkeni Çakışmaları Algılandı",
      description: "Bu ortam değişkenleri, QuvixHub'ın istemci dosyalarına yazdıklarını geçersiz kılıyor ({{count}} bulundu). Gerekmeyenleri silin.",
    },
    actions: {
      expand: "Ayrıntıları göster", collapse: "Ayrıntıları gizle", selectAll: "Tümünü seç", clearSelection: "Seçimi temizle",
      deleteSelected: "Seçilenleri sil ({{count}})", deleting: "Siliniyor…",
    },
    field: { value: "Değer:", source: "Kaynak:" },
    source: { userRegistry: "Kullanıcı ortam değişkenleri (kayıt defteri)", systemRegistry: "Sistem ortam değişkenleri (kayıt defteri)", systemEnv: "Sistem ortamı" },
    delete: { success: "Ortam değişkenleri silindi", error: "Ortam değişkenleri silinemedi" },
    backup: { location: "Yedeğin kaydedildiği yer:" },
    confirm: {
      title: "Ortam değişkenleri silinsin mi?",
      message: "Seçilen değişkenler ({{count}}) ortamınızdan kaldırılacak. Bundan sonra başlatılan programlar onları artık görmez.",
      backupNotice: "Önce değerlerinin yedeği alınır; böylece onları geri koyabilirsiniz.",
      confirm: "Sil",
    },
    error: { noSelection: "Silmek için en az bir değişken seçin." },
  },
  codexCompression: {
    title: "Eski Codex oturumlarını sıkıştır",
    usage: "Oturumlar şu anda {{size}} kullanıyor",
    failed: "Codex oturum sıkıştırma ayarı değiştirilemedi",
  },
  about: { portable: "Taşınabilir mod: güncellemeler elle indirilmelidir." },
  appsList: {
    lastChecked: "Son denetim {{time}}",
    notChecked: "Güncellemeler henüz denetlenmedi",
    installed: "Kurulu · {{count}}",
    notInstalled: "Kurulu değil · {{count}}",
    desktopUnsupported: "Bu sistemde desteklenmiyor",
    desktopConnected: "Bağlı",
    desktopNotConnected: "Bağlı değil",
    desktopHelp: "Claude Desktop bir masaüstü uygulamasıdır ve burada kurulamaz ya da yükseltilemez; QuvixHub ona yapılandırma dosyası üzerinden bağlanır.",
    moreActions: "{{name}} için diğer işlemler",
    nativeHint: "Yalnızca yukarıdaki komutta listelenen dosyalar kaldırılır, klasörler asla kaldırılmaz. Yapılandırma ve oturum verileri korunur.",
    hermesWindowsHint: "Windows'ta Hermes, çalışan Python'u kaldırma sırasında kilitli olduğundan bazı program dosyalarını geride bırakabilir. Komut bittikten sonra özgün kurulum klasöründe kalan dosyaları denetleyin; temizlerken yapılandırma ve oturum verilerini koruyun.",
  },
  claudeHelp: {
    claudeHelp: "Claude abonelik hesapları. Bir hesaba bağlı Claude resmi sağlayıcısı uygulandığında Claude Code o hesapla oturum açar.",
    claudeHelpWsl: "Claude Code'un yapılandırma klasörü WSL içinde olduğundan QuvixHub oturumunu değiştiremez. Hesaplar listede kalır; başka bir hesapla oturum açmak için WSL içinde claude /login çalıştırın.",
    claudeHelpTerminal: "Claude Code burada kendi yapılandırma klasörünü kullandığından QuvixHub oturumunu değiştirmez. Hesaplar listede kalır; başka bir hesapla oturum açmak için bir terminalde claude /login çalıştırın.",
  },
};
export default pageParts;
