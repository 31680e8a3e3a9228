import type { Bundle } from "../bundle";
import type en from "./en";

const tray: Bundle<typeof en> = {
  loading: "Yükleniyor…",
  readFailed: "Tepsi verileri okunamadı",
  noProviders: "Henüz sağlayıcı yok",
  crashTitle: "Arayüzde bir sorun oluştu",
  crashMessage: "Hata, uygulamanın tanılama günlüğüne yazılmaya çalışıldı. Arayüzü yeniden yükleyin; sorun sürerse bildirirken günlüğü ekleyin.",
  reloadInterface: "Arayüzü yeniden yükle",
};
export default tray;
