// Kaydetme penceresi olmadığında tarayıcının indirdiği toplu üretim arşivi.
import type { Bundle } from "../bundle";
import type en from "./en";

const tr: Bundle<typeof en> = {
  browserDownload: "{{name}} tarayıcıda indiriliyor: dosya tarayıcının indirme klasörüne kaydedilir",
};

export default tr;
