export default {
  "intelligenceAnswer.localNotice": "This answer comes from the local briefing engine: it can organise what the app knows, but cannot reliably answer open questions. To enable full answers, configure a model on the Quorvel AI page in Settings.",
  "intelligenceAnswer.error.interrupted": "The answer was interrupted. Please try again.",
  "intelligenceAnswer.error.tooLarge": "The answer is too large. Please narrow the question.",
  "intelligenceAnswer.error.empty": "The answer stream was empty. Please try again.",
  "intelligenceAnswer.error.noDone": "The answer ended early; what is shown may be incomplete. Please try again.",
  "intelligenceAnswer.error.unavailable": "Quorvel AI cannot answer right now.",
} as const;
