// The accounts centre's frame (preference card, rows' users, removal dialog) and its ChatGPT section.
import type { Bundle } from "../bundle";
import type en from "./en";

const tr: Bundle<typeof en> = {
  beta: "Beta",
  linkCopiedNote: "Giriş bağlantısı kopyalandı: tarayıcınızda açın.",
  pageOpened: "Giriş sayfası tarayıcınızda açıldı.",
  reopen: "Yeniden aç",
  signInAgain: "Yeniden giriş yap",
  chatgpt: {
    title: "ChatGPT",
    help: "Codex için ChatGPT hesapları. Bir hesaba bağlı Codex sağlayıcısı, geçiş yapıldığında o hesabın girişini Codex'in auth.json dosyasına yazar.",
    empty: "Henüz ChatGPT hesabı yok",
    duplicate: "Bu ChatGPT hesabı zaten eklendi. Mevcut hesabı kullanın.",
  },
};
export default tr;
