// What the main window's notices are given about an update offer.
export interface UpdateOffer {
  currentVersion: string;
  latestVersion: string;
  updatedAt: string;
}

export const NOTICE_REFRESH_MS = 60_000;
