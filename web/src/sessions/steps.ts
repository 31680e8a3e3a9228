// The steps of a turn's timeline, as the transcript builds them and the reader styles them.
import type { EventBlock, ImageRef, ThinkingBlock, ToolCallBlock, ToolResultBlock, ToolStatus } from "./types";

export interface StepCost { tokens?: number; costUsd?: number; reason?: string }
export interface Question { messageIndex: number; text: string; images: ImageRef[]; ts?: number }
export interface FinalReply { messageIndex: number; text: string; images: ImageRef[]; ts?: number; model?: string; cost?: StepCost }
export interface TurnEvent { id: string; messageIndex: number; block: EventBlock; body?: string }

interface StepBase { id: string; messageIndex: number; cost?: StepCost }
export interface NoteStep extends StepBase { kind: "note"; text: string }
export interface ImageStep extends StepBase { kind: "image"; image: ImageRef }
export interface ThinkingStep extends StepBase { kind: "thinking"; block: ThinkingBlock }
export interface ToolStep extends StepBase {
  kind: "tool"; call?: ToolCallBlock; result?: ToolResultBlock; resultMessageIndex?: number; status: ToolStatus;
}
export interface EventStep extends StepBase { kind: "event"; block: EventBlock; body?: string }
export interface MergedStep extends StepBase {
  kind: "merged"; mergeKind: "explored" | "mcp"; server?: string; children: ToolStep[]; status: "success";
}
export type Step = NoteStep | ImageStep | ThinkingStep | ToolStep | EventStep | MergedStep;
