// The accounts centre's frame (preference card, rows' users, removal dialog) and its ChatGPT section.
import type { Bundle } from "../bundle";
import type en from "./en";

const tr: Bundle<typeof en> = {
  title: "Hesaplar",
  description: "Sağlayıcı hesaplarına bir kez giriş yapın; bir hesaba bağlanan sağlayıcılar onun modellerini ve kotasını kullanır.",
  beta: "Beta",
  openBrowserDescription: "Kapalıyken giriş bağlantısı kopyalanır; istediğiniz tarayıcıda veya profilde açabilirsiniz.",
  linkCopied: "Giriş bağlantısı kopyalandı.",
  linkCopiedNote: "Giriş bağlantısı kopyalandı: tarayıcınızda açın.",
  pageOpened: "Giriş sayfası tarayıcınızda açıldı.",
  reopen: "Yeniden aç",
  pendingReauth: "{{service}} için yeniden giriş · Onay bekleniyor…",
  reauthed: "{{service}} hesabına yeniden giriş yapıldı.",
  signInAgain: "Yeniden giriş yap",
  busyHint: "Süren giriş bitene kadar bekleyin",
  chatgpt: {
    title: "ChatGPT",
    help: "Codex için ChatGPT hesapları. Bir hesaba bağlı Codex sağlayıcısı, geçiş yapıldığında o hesabın girişini Codex'in auth.json dosyasına yazar.",
    empty: "Henüz ChatGPT hesabı yok",
    reauthNote: "Kayıtlı girişte kimlik belirteci yok; yeniden giriş yapın",
    loginMethod: "Giriş yöntemi",
    browserLogin: "Tarayıcı",
    deviceCodeLogin: "Cihaz kodu",
    duplicate: "Bu ChatGPT hesabı zaten eklendi. Mevcut hesabı kullanın.",
  },
};
export default tr;
