// The user's own station as the back end describes it: an AnyShake Explorer,
// AM.R1234.00, from its imported XML.
export const stationMetadata = {
  fileName: "R1234.xml",
  networkCode: "AM",
  stationCode: "R1234",
  locationCode: "00",
  channels: ["EHZ", "EHE", "EHN"],
  sensorModel: "AnyShake Explorer",
  sampleRateHz: 100,
  latitude: 30.2,
  longitude: 120.1,
  elevationM: 12,
};
