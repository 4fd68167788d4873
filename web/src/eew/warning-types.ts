// The EEW record and section as the pages hold them, and the card model the
// EEW status card draws. The pipeline builds sections; the card only reads.

import type { DashboardSection, SectionSource } from "@/platform/feed-section";
import type { TextRef } from "@/i18n/text-error";
import type { LongPeriodRange } from "@/seismic/long-period";

export type WarningSource = SectionSource;

export type WarningMessageType = "new" | "update" | "cancel" | "expire" | "test";
export type WarningSeverity = "extreme" | "severe" | "moderate" | "minor" | "info" | "unknown";

// One issue of one event.
export interface WarningRevision {
  source: WarningSource;
  sourceEventId: string;
  revision: number;
  messageType: WarningMessageType;
  issuedAt: string;
  receivedAt: string;
  processedAt: string;
  originAt?: string | null;
  severity: WarningSeverity;
  isTest: boolean;
  isFinal?: boolean;
  rawSourceLabel: string;
  epicenter: string | null;
  latitude: number | null;
  longitude: number | null;
  // 0 when very shallow.
  depthKm: number | null;
  depthCondition?: "very-shallow";
  magnitude: number | null;
  // Text on the JMA scale ("5+"), a number on the Chinese scale.
  maximumIntensity: string | number | null;
  intensityScale: "jma" | "china";
  calculationMethod: "normal" | "plum";
  jmaLongPeriodIntensity?: LongPeriodRange;
  officialWarningAreas?: string[];
  officialWarningRegions?: string[];
  expiresAt?: string | null;
  qualityGrade?: string | null;
}

export type WarningSectionStatus = "empty" | "unavailable" | "ready" | "stale";

// What a page holds as its current warning; replaced as a whole.
export type WarningSection = DashboardSection<WarningRevision, WarningSectionStatus>;

export type EewCardVariant =
  | "forecast"
  | "alert"
  | "plum-forecast"
  | "plum-alert"
  | "cancel"
  | "unknown"
  | "provisional"
  | "sensor";

export type EewMessageMarker = "取消" | "警" | "预" | "不明" | "拟定" | "感测" | "估算";

// The card model of a record (also built by the self-detection and
// automatic-hypocentre cards with their own variants).
export interface EewCardModel {
  eventId: string;
  epicenter: string;
  // Local date and time with seconds.
  originTime: string | null;
  originTimeIso: string | null;
  magnitude: number | null;
  depthKm: number | null;
  depthCondition?: "very-shallow" | null;
  estimatedIntensity: string | number | null;
  estimatedIntensityScale?: "jma" | "china" | "csis" | "mmi";
  jmaLongPeriodIntensity?: LongPeriodRange | null;
  revision: number | null;
  isFinal: boolean;
  messageMarker: EewMessageMarker;
  cardVariant?: EewCardVariant;
  // Tooltip of the demo badge.
  sourceSummary?: string | null;
  // "S".."D" for self-detected and hypocentre cards.
  hypQuality?: string | null;
  // Whether the grade was published with the event (else it gets a help tooltip).
  hypQualityReported?: boolean;
}

export type EewCardSectionStatus = "ready" | "empty" | "stale" | "unavailable" | "planned";

// The small section status the card reads beside the model.
export interface EewCardSection {
  status: EewCardSectionStatus;
  attribution: string | null;
  sourceName: string | null;
  isDemo: boolean;
  errorMessage: string | null;
  // The key of `errorMessage` where the page made the error itself.
  errorText?: TextRef | null;
}

export interface EewStatusCardProps {
  warning: EewCardModel | null;
  section: EewCardSection;
  variant?: EewCardVariant;
  layout?: "overview" | "default";
  cardNumber?: number | null;
  cardCount?: number | null;
  obscured?: boolean;
  subdued?: boolean;
}

export function emptyWarningSection(): WarningSection {
  return {
    status: "empty",
    data: null,
    source: null,
    attribution: null,
    updatedAt: null,
    fetchedAt: null,
    freshness: null,
    error: null,
  };
}
