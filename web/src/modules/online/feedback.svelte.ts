// The feedback dialog's values: they live as long as the page, also while the dialog is closed.
import { call } from '../../lib/command';
import { submitFeedback, type FeedbackValues } from './logic';

export const feedback = $state({
  values: { type: 'bug', title: '', content: '', contact: '', screenshots: [] } as FeedbackValues,
  submitting: false,
  message: '',
});

export async function submit(): Promise<void> {
  if (feedback.submitting || !feedback.values.title || !feedback.values.content) return;
  feedback.submitting = true;
  feedback.message = '';
  try {
    feedback.message = await submitFeedback(feedback.values, (name, args) => call(name, args));
  } finally {
    feedback.submitting = false;
  }
}
