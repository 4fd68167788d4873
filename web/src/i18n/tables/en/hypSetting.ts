export default {
  "hypSetting.title": "Quorvel self-sensing",
  "hypSetting.help": "Estimates the hypocentre from station onset times confirmed by SREV and keeps revising the map marker and wave circles. Both maps share this switch.",
  "hypSetting.notice": "Position, depth and origin time are empirical estimates; a magnitude estimate shows when enough measured PGA is available. Off by default.",
  "hypSetting.dialogTitle": "Turn on Quorvel self-sensing?",
  "hypSetting.dialogNotice": "Quorvel self-sensing is computed automatically from station data. It may raise false alarms, miss earthquakes or misestimate them, and it cannot replace official earthquake information. Rely on official releases and use it at your own risk; Quorvel Weather accepts no liability.",
  "hypSetting.confirm": "I understand, turn it on",
  "hypSetting.saveFailed": "Could not save the HYP setting",
} as const;
