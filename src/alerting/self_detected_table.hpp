#pragma once
// The self-detected table of the background EEW handling: which self-detected
// events may be shown, which official revisions confirm them, which the main
// window hides and which must be shown again. It lives in LightweightModeState
// under its own lock; the handling that fills it keeps its members here.

namespace quorvel::alerting {

struct SelfDetectedTable {};

}  // namespace quorvel::alerting
