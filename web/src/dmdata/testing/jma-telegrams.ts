// JMA XML telegrams in the agency's published format for tests, built from the
// parts a test varies, and the deliveries the back end wraps them in.

import type { DmdataDelivery } from "../dmdata-types";
import vxse53 from "./fixtures/vxse53.xml?raw";

export const VXSE53_XML: string = vxse53;

export interface EewArea {
  name: string;
  code: string;
  from: string;
  to: string;
}

export interface EewTelegram {
  type: "VXSE43" | "VXSE44" | "VXSE45";
  eventId: string;
  serial: string;
  reportDateTime: string;
  infoType: "発表" | "訂正" | "取消";
  status: string;
  maximumFrom: string;
  maximumTo: string;
  areas: EewArea[];
}

const TITLES: Record<EewTelegram["type"], string> = {
  VXSE43: "緊急地震速報（警報）",
  VXSE44: "緊急地震速報（予報）",
  VXSE45: "緊急地震速報（地震動予報）",
};

export function eewTelegramXml(parts: Partial<EewTelegram> = {}): string {
  const t: EewTelegram = {
    type: "VXSE44",
    eventId: "20261214162955",
    serial: "1",
    reportDateTime: "2026-12-14T16:30:05+09:00",
    infoType: "発表",
    status: "通常",
    maximumFrom: "5-",
    maximumTo: "5-",
    areas: [{ name: "千葉県北西部", code: "341", from: "5-", to: "5-" }],
    ...parts,
  };
  const areas = t.areas
    .map(
      (area) => `<Area>
<Name>${area.name}</Name>
<Code>${area.code}</Code>
<Category>
<Kind>
<Name>緊急地震速報（警報）</Name>
<Code>19</Code>
</Kind>
</Category>
<ForecastInt>
<From>${area.from}</From>
<To>${area.to}</To>
</ForecastInt>
<ArrivalTime>2026-12-14T16:30:12+09:00</ArrivalTime>
</Area>`,
    )
    .join("\n");
  const body =
    t.infoType === "取消"
      ? `<Text>先ほどの緊急地震速報を取り消します。</Text>`
      : `<Earthquake>
<OriginTime>2026-12-14T16:29:55+09:00</OriginTime>
<ArrivalTime>2026-12-14T16:29:58+09:00</ArrivalTime>
<Hypocenter>
<Area>
<Name>千葉県北西部</Name>
<Code type="震央地名">341</Code>
<jmx_eb:Coordinate description="北緯３５．７度　東経１４０．１度　深さ　７０ｋｍ" datum="日本測地系">+35.7+140.1-70000/</jmx_eb:Coordinate>
</Area>
</Hypocenter>
<jmx_eb:Magnitude type="Mj" description="Ｍ５．８">5.8</jmx_eb:Magnitude>
</Earthquake>
<Intensity>
<Forecast>
<CodeDefine>
<Type xpath="Pref/Area/Code">地震情報／細分区域</Type>
</CodeDefine>
<ForecastInt>
<From>${t.maximumFrom}</From>
<To>${t.maximumTo}</To>
</ForecastInt>
<Pref>
<Name>千葉県</Name>
<Code>12</Code>
${areas}
</Pref>
</Forecast>
</Intensity>`;
  return `<?xml version="1.0" encoding="UTF-8"?>
<Report xmlns="http://xml.kishou.go.jp/jmaxml1/" xmlns:jmx="http://xml.kishou.go.jp/jmaxml1/">
<Control>
<Title>${TITLES[t.type]}</Title>
<DateTime>2026-12-14T07:30:05Z</DateTime>
<Status>${t.status}</Status>
<EditorialOffice>気象庁本庁</EditorialOffice>
<PublishingOffice>気象庁</PublishingOffice>
</Control>
<Head xmlns="http://xml.kishou.go.jp/jmaxml1/informationBasis1/">
<Title>${TITLES[t.type]}</Title>
<ReportDateTime>${t.reportDateTime}</ReportDateTime>
<TargetDateTime>${t.reportDateTime}</TargetDateTime>
<EventID>${t.eventId}</EventID>
<InfoType>${t.infoType}</InfoType>
<Serial>${t.serial}</Serial>
<InfoKind>緊急地震速報</InfoKind>
<InfoKindVersion>1.0_1</InfoKindVersion>
<Headline>
<Text>緊急地震速報です。強い揺れに警戒してください。</Text>
</Headline>
</Head>
<Body xmlns="http://xml.kishou.go.jp/jmaxml1/body/seismology1/" xmlns:jmx_eb="http://xml.kishou.go.jp/jmaxml1/elementBasis1/">
${body}
</Body>
</Report>
`;
}

let nextId = 1;

export function delivery(parts: Partial<DmdataDelivery> & { type?: string; xml?: string } = {}): DmdataDelivery {
  const { type = "VXSE53", xml, ...rest } = parts;
  const id = rest.id ?? `telegram-${nextId++}`;
  return {
    id,
    classification: type.startsWith("VXSE4") ? "eew.forecast" : "telegram.earthquake",
    head: { type, author: "気象庁", time: "2026-12-14T07:35:00Z", test: false, designation: null },
    format: "xml",
    body: xml ?? VXSE53_XML,
    receivedAt: "2026-12-14T07:35:01.000Z",
    xmlReport: null,
    warning: null,
    ...rest,
  };
}

export function eewDelivery(parts: Partial<EewTelegram> = {}, id?: string): DmdataDelivery {
  const type = parts.type ?? "VXSE44";
  return delivery({ type, xml: eewTelegramXml({ ...parts, type }), ...(id ? { id } : {}) });
}
