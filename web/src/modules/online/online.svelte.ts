// The online parts of the main window: the announcement held, the update offered and its automatic
// download. Page-lifetime state, stored nowhere.
import { call } from '../../lib/command';
import { installerName, pickAnnouncement, readOffer, type Announcement, type UpdateOffer } from './logic';

export const online = $state({
  announcement: null as Announcement | null,
  noticeClosed: false,
  offer: null as UpdateOffer | null,
  dismissed: false,
  downloading: false,
  progress: 0,
});

let started = false;

// Start-up of the main window: the announcements at once, the update check once the version request
// has settled (success or not). Failures show nothing. Runs once per page.
export function startOnline(version: Promise<unknown>, versionText: () => string): void {
  if (started) return;
  started = true;
  call('fetch_announcements').then(
    (data) => {
      online.announcement = pickAnnouncement(data);
    },
    () => {},
  );
  version
    .catch(() => {})
    .then(() => call('check_for_update', { currentVersion: versionText().replace(/^v/, '') }))
    .then(
      (data) => {
        const offer = readOffer(data);
        if (!offer) return;
        online.offer = offer;
        if (offer.auto) void autoUpdate();
      },
      () => {},
    );
}

// Downloads the offered package and hands it to the user; failures go to the developer console only.
export async function autoUpdate(): Promise<void> {
  const offer = online.offer;
  if (!offer || !offer.url || online.downloading) return;
  online.downloading = true;
  online.progress = 0;
  try {
    const args: Record<string, unknown> = { downloadUrl: offer.url, fileName: installerName(offer.version) };
    if (offer.sha256) args.sha256 = offer.sha256;
    const path = await call<string>('download_update', args);
    online.progress = 100;
    await call('execute_update_installer', { installerPath: path });
  } catch (e) {
    console.error('自动更新失败:', e);
  } finally {
    online.downloading = false;
  }
}

// For tests: forget that start-up ran.
export function resetOnline(): void {
  started = false;
  Object.assign(online, {
    announcement: null,
    noticeClosed: false,
    offer: null,
    dismissed: false,
    downloading: false,
    progress: 0,
  });
}
