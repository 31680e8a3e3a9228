import type { Bundle } from "../bundle";
import type en from "./en";

const tray: Bundle<typeof en> = {
  loading: "Yükleniyor…",
  readFailed: "Tepsi verileri okunamadı",
  noProviders: "Henüz sağlayıcı yok",
};
export default tray;
