export default {
  "settingsPage.runtimeFailed": "Unable to read runtime information",
  "settingsPage.advanced": "Advanced",
  "settingsPage.sectionPending": "These settings are not part of this version yet.",
  "settingsPage.readNotice": "Preview programme user notice and privacy agreement",
  "settingsPage.disclaimer": "Statement of rights and disclaimer",
} as const;
