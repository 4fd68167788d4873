export default {
  "interfaceScale.section": "Interface and layout",
  "interfaceScale.title": "Interface scale",
  "interfaceScale.current": "Current {value}%",
  "interfaceScale.preview": "Preview of text and spacing",
  "interfaceScale.range": "A whole number from 100 to 200.",
  "interfaceScale.apply": "Apply",
  "interfaceScale.applying": "Applying…",
  "interfaceScale.reset": "Reset to 100%",
  "interfaceScale.saved": "Interface scale saved.",
  "interfaceScale.failed": "The interface scale could not be saved.",
  "interfaceScale.desktopOnly": "Web Preview changes only the preview; the scale applies in the desktop app.",
} as const;
