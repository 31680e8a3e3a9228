// The GitHub Copilot and xAI sections of the accounts centre.
import type { Bundle } from "../bundle";
import type en from "./en";

const texts: Bundle<typeof en> = {
  copilot: {
    title: "GitHub Copilot",
    help: "Copilot aboneliği olan GitHub hesapları. Bir hesaba bağlı sağlayıcılar onun Copilot modellerini ve kotasını kullanır.",
    empty: "Henüz GitHub hesabı yok",
    enterpriseDomain: "Enterprise alan adı",
    enterpriseDomainPlaceholder: "github.example.com",
    continue: "Devam",
  },
  xai: {
    title: "xAI",
    help: "Grok sağlayıcılarının kullandığı xAI hesapları. Her hesap Grok Build kredilerini gösterir.",
    empty: "Henüz xAI hesabı yok",
  },
  pending: {
    copyCode: "Kodu kopyala",
    copyLink: "Bağlantıyı kopyala",
    openFailed: "Oturum açma sayfası bu bilgisayarda açılamadı. Bu bağlantıyı kendiniz açın:", enterCodeByHand: "Sonra o sayfaya bu kodu girin:",
    openPage: "Sayfayı aç",
    cancel: "İptal",
  },
  failure: {
    openApps: "Uygulamalar sayfasını aç",
    toolMissing: "{{tool}} bu bilgisayarda yüklü değil. Uygulamalar sayfasından yükleyin, ardından {{vendor}} hesabını yeniden ekleyin.",
    unreachable: "{{vendor}} adresine ulaşılamadı: adres bulunamadı. Ağ bağlantınızı veya proxy ayarınızı denetleyip yeniden deneyin.",
    refused: "{{vendor}} bağlantıyı reddetti. Proxy ayarlarınızı veya güvenlik duvarınızı denetleyip yeniden deneyin.",
    timedOut: "{{vendor}} zamanında yanıt vermedi. Ağ bağlantınızı denetleyip yeniden deneyin.",
    cancelled: "{{vendor}} oturum açma işlemi iptal edildi. Hazır olduğunuzda yeniden başlatın.",
  },
};
export default texts;
