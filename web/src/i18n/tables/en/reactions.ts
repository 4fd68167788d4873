export default {
  "reactions.simulatedSuffix": " (simulated)",
  "reactions.simulatedSummary": "Simulated data",
  "reactions.simulatedSource": "Simulation",
  "reactions.new": "New shaking reaction detected",
  "reactions.weak": "Weak shaking reaction",
  "reactions.detected": "Shaking detected",
  "reactions.strong": "Strong shaking detected",
  "reactions.summary": "{events} places, {stations} stations",
};
