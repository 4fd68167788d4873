export default {
  "settingsPage.runtimeFailed": "Unable to read runtime information",
  "settingsPage.advanced": "Advanced",
  "settingsPage.sectionPending": "These settings are not part of this version yet.",
} as const;
