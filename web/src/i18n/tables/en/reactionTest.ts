export default {
  "reactionTest.weak": "Shaking reaction test · weak",
  "reactionTest.detected": "Shaking reaction test · moderate",
  "reactionTest.strong": "Shaking reaction test · strong",
  "reactionTest.secondsLeft": "{seconds} s left",
  "reactionTest.hint": "Simulated data to try the shaking alerts; not a real earthquake.",
} as const;
