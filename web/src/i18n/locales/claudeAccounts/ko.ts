// 계정 센터의 Claude 섹션, 삭제 대화 상자, Claude 계정 선택기.
export default {
  title: "Claude",
  empty: "아직 Claude 계정이 없습니다",
  added: "{{date}}에 추가됨",
  pending: {
    openPage: "로그인 페이지 열기",
    copyLink: "링크 복사",
    cancel: "취소",
    notReturned: "승인 후 여기로 돌아오지 않았나요?",
  },
  pasteSubmit: "제출",
  remove: {
    title: "이 Claude 계정을 삭제할까요?",
    lead: "QuvixHub가 이 계정에 대해 보관하는 로그인 자격 증명을 삭제합니다. 되돌릴 수 없습니다.",
    broken: "다음 공급자는 이 계정을 사용하며 더 이상 작동하지 않습니다:",
    moved: "다음 공급자는 Claude Code 로그인을 따르며 로그인된 계정을 사용합니다:",
    none: "이 계정을 사용하는 공급자가 없습니다.",
    cancel: "취소",
  },
  picker: {
    follow: "Claude Code 로그인 따르기",
    manage: "Claude 계정 추가 또는 관리",
    missing: "저장된 계정이 이 컴퓨터에 없습니다",
  },
};
