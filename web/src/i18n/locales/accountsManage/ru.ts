// The accounts centre's row menu and the removal of all accounts of a vendor.
import type { Bundle } from "../bundle";
import type en from "./en";

const ru: Bundle<typeof en> = {
  actions: "Действия с аккаунтом",
  deleteAll: "Удалить все аккаунты {{service}}",
  remove: {
    titleAll: "Удалить все аккаунты {{service}}?",
    leadAll: "Будут удалены данные входа, которые QuvixHub хранит для каждого аккаунта {{service}}. Это действие нельзя отменить.",
    brokenAll: "Эти провайдеры используют эти аккаунты и перестанут работать, пока вы не войдёте снова:",
    noneAll: "Ни один провайдер не использует эти аккаунты.",
    confirmAll: "Удалить все аккаунты",
  },
};

export default ru;
