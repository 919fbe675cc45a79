// What a module's message line says about its text: a success, a failure (the backend's message or the
// page's own refusal) or work still going on. The line's colour follows the kind, never the wording.
export type MessageKind = 'success' | 'failure' | 'progress';

export interface Message {
  text: string;
  kind: MessageKind;
}

export const NO_MESSAGE: Message = { text: '', kind: 'success' };
