// 저장 대화 상자가 없을 때 브라우저가 내려받는 일괄 생성 압축 파일.
import type { Bundle } from "../bundle";
import type en from "./en";

const ko: Bundle<typeof en> = {
  browserDownload: "브라우저에서 {{name}}을(를) 내려받는 중입니다. 파일은 브라우저의 다운로드 폴더에 저장됩니다",
};

export default ko;
