// JMA tsunami telegrams in the agency's published format for tests: warnings
// (VTSE41) built from their items, and an observation telegram (VTSE51).

import type { DmdataDelivery } from "../dmdata-types";
import { delivery } from "./jma-telegrams";

export interface TsunamiItem {
  name: string;
  code: string;
  kindName: string;
  kindCode: string;
  height?: { value: string; description: string };
  condition?: string;
  arrival?: string;
}

export interface TsunamiWarningParts {
  eventId: string;
  reportDateTime: string;
  infoType: "発表" | "訂正" | "取消";
  status: string;
  items: TsunamiItem[];
}

export const KIND = {
  major: { kindName: "大津波警報", kindCode: "52" },
  warning: { kindName: "津波警報", kindCode: "51" },
  watch: { kindName: "津波注意報", kindCode: "62" },
  forecast: { kindName: "津波予報（若干の海面変動）", kindCode: "71" },
  liftedWarning: { kindName: "警報解除", kindCode: "50" },
  liftedWatch: { kindName: "津波注意報解除", kindCode: "60" },
  none: { kindName: "津波なし", kindCode: "00" },
} as const;

export function tsunamiItem(name: string, code: string, kind: { kindName: string; kindCode: string }, extra: Partial<TsunamiItem> = {}): TsunamiItem {
  return { name, code, ...kind, ...extra };
}

function itemXml(item: TsunamiItem): string {
  const first = item.arrival || item.condition
    ? `<FirstHeight>${item.arrival ? `<ArrivalTime>${item.arrival}</ArrivalTime>` : ""}${item.condition ? `<Condition>${item.condition}</Condition>` : ""}</FirstHeight>`
    : "";
  const max = item.height
    ? `<MaxHeight><jmx_eb:TsunamiHeight type="津波の高さ" unit="m" description="${item.height.description}">${item.height.value}</jmx_eb:TsunamiHeight></MaxHeight>`
    : "";
  return `<Item>
<Area><Name>${item.name}</Name><Code>${item.code}</Code></Area>
<Category><Kind><Name>${item.kindName}</Name><Code>${item.kindCode}</Code></Kind></Category>
${first}${max}
</Item>`;
}

export function tsunamiWarningXml(parts: Partial<TsunamiWarningParts> = {}): string {
  const t: TsunamiWarningParts = {
    eventId: "20261214162955",
    reportDateTime: "2026-12-14T16:33:00+09:00",
    infoType: "発表",
    status: "通常",
    items: [tsunamiItem("宮城県", "220", KIND.watch)],
    ...parts,
  };
  const body =
    t.infoType === "取消"
      ? `<Text>津波警報・注意報・予報を取り消します。</Text>`
      : `<Tsunami><Forecast>
<CodeDefine><Type xpath="Item/Area/Code">津波予報区</Type></CodeDefine>
${t.items.map(itemXml).join("\n")}
</Forecast></Tsunami>`;
  return `<?xml version="1.0" encoding="UTF-8"?>
<Report xmlns="http://xml.kishou.go.jp/jmaxml1/" xmlns:jmx="http://xml.kishou.go.jp/jmaxml1/">
<Control>
<Title>津波警報・注意報・予報a</Title>
<DateTime>2026-12-14T07:33:05Z</DateTime>
<Status>${t.status}</Status>
<EditorialOffice>気象庁本庁</EditorialOffice>
<PublishingOffice>気象庁</PublishingOffice>
</Control>
<Head xmlns="http://xml.kishou.go.jp/jmaxml1/informationBasis1/">
<Title>津波警報・注意報・予報</Title>
<ReportDateTime>${t.reportDateTime}</ReportDateTime>
<TargetDateTime>${t.reportDateTime}</TargetDateTime>
<ValidDateTime>2026-12-15T16:33:00+09:00</ValidDateTime>
<EventID>${t.eventId}</EventID>
<InfoType>${t.infoType}</InfoType>
<Serial></Serial>
<InfoKind>津波警報・注意報・予報</InfoKind>
<InfoKindVersion>1.0_1</InfoKindVersion>
<Headline><Text>津波注意報を発表しました。</Text></Headline>
</Head>
<Body xmlns="http://xml.kishou.go.jp/jmaxml1/body/seismology1/" xmlns:jmx_eb="http://xml.kishou.go.jp/jmaxml1/elementBasis1/">
${body}
</Body>
</Report>
`;
}

export function tsunamiWarningDelivery(parts: Partial<TsunamiWarningParts> = {}, id?: string, type = "VTSE41"): DmdataDelivery {
  const reportDateTime = parts.reportDateTime ?? "2026-12-14T16:33:00+09:00";
  return delivery({
    type,
    xml: tsunamiWarningXml(parts),
    head: { type, author: "気象庁", time: new Date(reportDateTime).toISOString(), test: false, designation: null },
    ...(id ? { id } : {}),
  });
}

export function tsunamiObservationXml(eventId = "20261214162955", reportDateTime = "2026-12-14T16:50:00+09:00"): string {
  return `<?xml version="1.0" encoding="UTF-8"?>
<Report xmlns="http://xml.kishou.go.jp/jmaxml1/">
<Control><Title>津波情報a</Title><DateTime>2026-12-14T07:50:05Z</DateTime><Status>通常</Status></Control>
<Head xmlns="http://xml.kishou.go.jp/jmaxml1/informationBasis1/">
<Title>各地の満潮時刻・津波到達予想時刻に関する情報</Title>
<ReportDateTime>${reportDateTime}</ReportDateTime>
<EventID>${eventId}</EventID>
<InfoType>発表</InfoType>
<Headline><Text>各地の津波の観測値をお知らせします。</Text></Headline>
</Head>
<Body xmlns="http://xml.kishou.go.jp/jmaxml1/body/seismology1/" xmlns:jmx_eb="http://xml.kishou.go.jp/jmaxml1/elementBasis1/">
<Tsunami>
<Observation>
<Item>
<Area><Name>宮城県</Name><Code>220</Code></Area>
<Station>
<Name>石巻市鮎川</Name><Code>22201</Code>
<FirstHeight><ArrivalTime>2026-12-14T16:45:00+09:00</ArrivalTime><Initial>押し</Initial></FirstHeight>
<MaxHeight><DateTime>2026-12-14T16:48:00+09:00</DateTime><jmx_eb:TsunamiHeight type="これまでの最大波の高さ" unit="m" condition="上昇中" description="０．３ｍ">0.3</jmx_eb:TsunamiHeight></MaxHeight>
</Station>
<Station>
<Name>仙台港</Name><Code>22202</Code>
<MaxHeight><Condition>欠測</Condition></MaxHeight>
</Station>
</Item>
</Observation>
<Estimation>
<Item>
<Area><Name>宮城県沖</Name><Code>2201</Code></Area>
<FirstHeight><ArrivalTime>2026-12-14T16:40:00+09:00</ArrivalTime></FirstHeight>
<MaxHeight><jmx_eb:TsunamiHeight type="津波の高さ" unit="m" description="１ｍ超">1</jmx_eb:TsunamiHeight></MaxHeight>
</Item>
</Estimation>
</Tsunami>
</Body>
</Report>
`;
}

export function tsunamiObservationDelivery(id?: string, type = "VTSE51", eventId?: string, reportDateTime = "2026-12-14T16:50:00+09:00"): DmdataDelivery {
  return delivery({
    type,
    xml: tsunamiObservationXml(eventId, reportDateTime),
    head: { type, author: "気象庁", time: new Date(reportDateTime).toISOString(), test: false, designation: null },
    ...(id ? { id } : {}),
  });
}
