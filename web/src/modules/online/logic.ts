// What the online services' answers mean to the page: the announcement to show, the update offered,
// and the feedback form's screenshot list. Pure functions, so they are tested without a window.

export interface Announcement {
  title: string;
  text: string;
}

// A member turned into text as the page's script would: missing and null become empty.
function text(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

function oneLine(value: string): string {
  return value.trim().replace(/\s+/g, ' ');
}

// The first item of the answer's list with a title or content that is not blank.
export function pickAnnouncement(data: unknown): Announcement | null {
  const list = data && typeof data === 'object' ? (data as { list?: unknown }).list : undefined;
  if (!Array.isArray(list)) return null;
  for (const item of list) {
    const entry = item && typeof item === 'object' ? (item as Record<string, unknown>) : {};
    const title = text(entry.title).trim();
    const content = text(entry.content).trim();
    if (title || content) return { title, text: oneLine(content) };
  }
  return null;
}

// Seconds of one marquee pass: about 45 pixels a second, never faster than one pass in 8 seconds.
export function marqueeSeconds(lineWidth: number): number {
  return Math.max(8, Math.round(lineWidth / 45));
}

// The line scrolls when it is more than 2 pixels wider than its viewport.
export function needsMarquee(lineWidth: number, viewportWidth: number): boolean {
  return lineWidth > viewportWidth + 2;
}

export interface UpdateOffer {
  version: string;
  title: string;
  content: string;
  forced: boolean;
  url: string;
  auto: boolean;
  sha256: string;
}

// Only https addresses count as download addresses; any other is none.
function httpsOnly(url: string): string {
  return url.startsWith('https://') ? url : '';
}

// The offer an update answer makes, or null when it offers nothing.
export function readOffer(data: unknown): UpdateOffer | null {
  if (!data || typeof data !== 'object') return null;
  const d = data as Record<string, unknown>;
  if (!d.has_update) return null;
  const title = d.update_title === undefined || d.update_title === null ? '发现新版本' : String(d.update_title).trim();
  const mode = d.delivery_mode === undefined || d.delivery_mode === null ? 'open_link' : String(d.delivery_mode);
  const sha = text(d.installer_sha256).trim();
  return {
    version: text(d.latest_version).trim(),
    title,
    content: oneLine(text(d.update_content)),
    forced: !!d.is_forced,
    url: httpsOnly(text(d.download_url).trim()),
    auto: mode === 'auto_update' && !!d.auto_download,
    sha256: /^[0-9a-fA-F]{64}$/.test(sha) ? sha : '',
  };
}

// The notice's line: title, " · " when both are present, description.
export function offerLine(offer: UpdateOffer): string {
  return [offer.title, offer.content].filter((s) => s).join(' · ');
}

export function installerName(version: string): string {
  return `柯梵图片Pro_${version}_amd64.deb`;
}

export const MAX_SCREENSHOTS = 5;

export interface Screenshot {
  local: string;
  remote?: string;
}

// The chosen paths appended in order, as many as fit into five in all.
export function addScreenshots(list: Screenshot[], chosen: string | string[] | null): Screenshot[] {
  if (chosen === null || chosen === undefined) return list;
  const paths = Array.isArray(chosen) ? chosen : [chosen];
  const room = Math.max(0, MAX_SCREENSHOTS - list.length);
  return [...list, ...paths.slice(0, room).map((local) => ({ local }))];
}

export interface FeedbackValues {
  type: string;
  title: string;
  content: string;
  contact: string;
  screenshots: Screenshot[];
}

export type Caller = (name: string, args: Record<string, unknown>) => Promise<unknown>;

// Uploads what has no address yet (failures are left out silently), then sends the feedback. Returns
// the result line; `values` is emptied on success.
export async function submitFeedback(values: FeedbackValues, callCommand: Caller): Promise<string> {
  const remotes: string[] = [];
  for (const shot of values.screenshots) {
    if (!shot.remote) {
      try {
        const answer = (await callCommand('upload_feedback_screenshot', { filePath: shot.local })) as {
          url?: unknown;
        } | null;
        if (answer && typeof answer.url === 'string' && answer.url) shot.remote = answer.url;
      } catch {
        // Left out of this submission; tried again by the next one.
      }
    }
    if (shot.remote) remotes.push(shot.remote);
  }
  const args: Record<string, unknown> = {
    feedbackType: values.type,
    title: values.title,
    content: values.content,
  };
  if (values.contact) args.contactInfo = values.contact;
  if (remotes.length > 0) args.screenshots = remotes;
  try {
    await callCommand('submit_feedback', args);
  } catch (e) {
    return `提交失败：${typeof e === 'string' ? e : String(e)}`;
  }
  values.title = '';
  values.content = '';
  values.contact = '';
  values.screenshots = [];
  return '反馈提交成功！感谢您的反馈。';
}

export function canSubmit(values: FeedbackValues, submitting: boolean): boolean {
  return !submitting && values.title !== '' && values.content !== '';
}
