// 계정 센터의 Claude 섹션.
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
};
