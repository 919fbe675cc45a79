import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  addScreenshots,
  canSubmit,
  marqueeSeconds,
  needsMarquee,
  offerLine,
  pickAnnouncement,
  readOffer,
  submitFeedback,
  type FeedbackValues,
} from '../../../web/src/modules/online/logic';

// The backend, answered by the test.
const backend = vi.hoisted(() => ({
  calls: [] as [string, Record<string, unknown>][],
  answers: {} as Record<string, (args: Record<string, unknown>) => unknown>,
}));

vi.mock('../../../web/src/lib/command', () => ({
  call: async (name: string, args: Record<string, unknown> = {}) => {
    backend.calls.push([name, args]);
    const answer = backend.answers[name];
    if (!answer) throw `no answer for ${name}`;
    return answer(args);
  },
}));

const { online, startOnline, autoUpdate, resetOnline } = await import('../../../web/src/modules/online/online.svelte');

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  backend.calls = [];
  backend.answers = {};
  resetOnline();
});

describe('announcements', () => {
  it('picks the first item with a non-blank title or content, on one line', () => {
    expect(pickAnnouncement(null)).toBeNull();
    expect(pickAnnouncement({})).toBeNull();
    expect(pickAnnouncement({ list: 'x' })).toBeNull();
    const data = {
      list: [{ title: '  ', content: null }, {}, { title: ' 维护 ', content: ' 今晚\n\n  22:00   停机 ' }, { title: 'later' }],
    };
    expect(pickAnnouncement(data)).toEqual({ title: '维护', text: '今晚 22:00 停机' });
    expect(pickAnnouncement({ list: [{ title: 'T' }] })).toEqual({ title: 'T', text: '' });
    expect(pickAnnouncement({ list: [{ content: 0 }] })).toEqual({ title: '', text: '0' });
  });

  it('scrolls only lines wider than the bar, about 45 px a second and at least 8 s a pass', () => {
    expect([900, 300, 383, 0].map(marqueeSeconds)).toEqual([20, 8, 9, 8]);
    expect(needsMarquee(502, 500)).toBe(false);
    expect(needsMarquee(503, 500)).toBe(true);
  });
});

describe('update offers', () => {
  it('read members with the script language truthiness and defaults', () => {
    expect(readOffer(null)).toBeNull();
    expect(readOffer({ has_update: false })).toBeNull();
    expect(readOffer({ has_update: 0 })).toBeNull();
    expect(readOffer({ has_update: '0' })).not.toBeNull(); // a non-empty string is truthy
    const o = readOffer({ has_update: true, latest_version: ' 5.0 ', update_content: ' a \n b ', is_forced: 'yes',
      download_url: ' https://x/y.deb ', delivery_mode: 'auto_update', auto_download: 1 })!;
    expect(o).toMatchObject({ version: '5.0', title: '发现新版本', content: 'a b', forced: true, url: 'https://x/y.deb', auto: true });
    expect(readOffer({ has_update: true, update_title: '' })!.title).toBe('');
    expect(readOffer({ has_update: true, update_title: null })!.title).toBe('发现新版本');
    expect(readOffer({ has_update: true, delivery_mode: 'auto_update', auto_download: false })!.auto).toBe(false);
    // Only https addresses count.
    expect(readOffer({ has_update: true, download_url: 'http://x/y.deb' })!.url).toBe('');
    expect(readOffer({ has_update: true, installer_sha256: 'ab' })!.sha256).toBe('');
    expect(readOffer({ has_update: true, installer_sha256: 'A'.repeat(64) })!.sha256).toBe('A'.repeat(64));
  });

  it('joins title and description with a separator only when both are there', () => {
    const base = readOffer({ has_update: true })!;
    expect(offerLine({ ...base, title: 'T', content: 'C' })).toBe('T · C');
    expect(offerLine({ ...base, title: '', content: 'C' })).toBe('C');
    expect(offerLine({ ...base, title: '', content: '' })).toBe('');
  });

  it('start-up fetches announcements and checks after the version, once', async () => {
    backend.answers.fetch_announcements = () => ({ list: [{ title: 'A', content: 'B' }] });
    backend.answers.check_for_update = () => ({ has_update: true, latest_version: '9.9.9' });
    let version = 'v0.1.0';
    startOnline(Promise.reject('no shell').catch(() => { version = 'v0.1.0'; }), () => version);
    startOnline(Promise.resolve(), () => 'v1.0.0');
    await settle();
    await settle();
    expect(backend.calls).toEqual([['fetch_announcements', {}], ['check_for_update', { currentVersion: '0.1.0' }]]);
    expect(online.announcement).toEqual({ title: 'A', text: 'B' });
    expect(online.offer?.version).toBe('9.9.9');
  });

  it('downloads and hands over once; failures reach only the console', async () => {
    backend.answers.fetch_announcements = () => null;
    backend.answers.check_for_update = () => ({ has_update: true, latest_version: '2.0', download_url: 'https://h/p.deb',
      delivery_mode: 'auto_update', auto_download: true, installer_sha256: 'b'.repeat(64) });
    backend.answers.download_update = () => '/cache/p.deb';
    backend.answers.execute_update_installer = () => null;
    startOnline(Promise.resolve(), () => 'v1.0');
    void autoUpdate(); // a second start while the first runs does nothing
    await settle();
    await settle();
    await settle();
    const names = backend.calls.map((c) => c[0]);
    expect(names.filter((n) => n === 'download_update')).toHaveLength(1);
    expect(backend.calls.find((c) => c[0] === 'download_update')![1]).toEqual({
      downloadUrl: 'https://h/p.deb', fileName: '柯梵图片Pro_2.0_amd64.deb', sha256: 'b'.repeat(64) });
    expect(backend.calls.at(-1)).toEqual(['execute_update_installer', { installerPath: '/cache/p.deb' }]);
    expect(online.downloading).toBe(false);
    expect(online.progress).toBe(100);

    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.answers.download_update = () => {
      throw '下载失败，请检查网络后重试';
    };
    await autoUpdate();
    expect(logged).toHaveBeenCalledWith('自动更新失败:', '下载失败，请检查网络后重试');
    expect(online.downloading).toBe(false);
    logged.mockRestore();
  });
});

describe('feedback', () => {
  const values = (over: Partial<FeedbackValues> = {}): FeedbackValues => ({
    type: 'bug', title: 't', content: 'c', contact: '', screenshots: [], ...over });

  it('keeps at most five screenshots, in order', () => {
    const four = addScreenshots([], ['a', 'b', 'c', 'd']);
    const five = addScreenshots(four, ['e', 'f', 'g']);
    expect(five.map((s) => s.local)).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(addScreenshots(five, ['h'])).toHaveLength(5);
    expect(addScreenshots(four, null)).toBe(four);
    expect(addScreenshots([], 'one').map((s) => s.local)).toEqual(['one']);
  });

  it('submits only with title and content, and not twice at once', () => {
    expect(canSubmit(values(), false)).toBe(true);
    expect(canSubmit(values({ title: ' ' }), false)).toBe(true); // spaces count as filled in
    expect(canSubmit(values({ title: '' }), false)).toBe(false);
    expect(canSubmit(values({ content: '' }), false)).toBe(false);
    expect(canSubmit(values(), true)).toBe(false);
  });

  it('uploads what has no address, sends optional keys only when set, retries only failed uploads', async () => {
    const sent: [string, Record<string, unknown>][] = [];
    let fail = new Set(['b.png']);
    const caller = async (name: string, args: Record<string, unknown>) => {
      sent.push([name, args]);
      if (name === 'upload_feedback_screenshot') {
        if (fail.has(args.filePath as string)) throw '上传失败';
        return { url: `https://cdn/${args.filePath}` };
      }
      throw '提交失败: connection refused';
    };
    const v = values({ screenshots: [{ local: 'a.png' }, { local: 'b.png' }] });
    expect(await submitFeedback(v, caller)).toBe('提交失败：提交失败: connection refused');
    expect(sent.at(-1)).toEqual(['submit_feedback', { feedbackType: 'bug', title: 't', content: 'c', screenshots: ['https://cdn/a.png'] }]);
    expect(v.title).toBe('t'); // kept after a failure

    sent.length = 0;
    fail = new Set();
    await submitFeedback(v, caller);
    expect(sent.filter((s) => s[0] === 'upload_feedback_screenshot').map((s) => s[1].filePath)).toEqual(['b.png']);

    const ok = async (name: string, args: Record<string, unknown>) => {
      sent.push([name, args]);
      return null;
    };
    sent.length = 0;
    const plain = values({ contact: 'qq', type: 'other' });
    expect(await submitFeedback(plain, ok)).toBe('反馈提交成功！感谢您的反馈。');
    expect(sent).toEqual([['submit_feedback', { feedbackType: 'other', title: 't', content: 'c', contactInfo: 'qq' }]]);
    expect(plain).toEqual({ type: 'other', title: '', content: '', contact: '', screenshots: [] });
  });
});
