import type en from "./en";

const tray: typeof en = {
  loading: "Yükleniyor…",
  readFailed: "Tepsi verileri okunamadı",
  noProviders: "Henüz sağlayıcı yok",
};
export default tray;
