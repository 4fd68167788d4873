#pragma once
// The managed state of lightweight mode, one per process. Each part has its own
// lock (or is a single atomic value); no operation takes two of these locks at
// once except where its owner says so. A lock whose holder failed is still used:
// nothing on the lightweight side stops because of it.
//
//   config            the current configuration; only `update_lightweight_config`
//                     holds it across a file write
//   lastOverlay       the revision last shown in the EEW window
//   officialRevisions, lastAlertKey, alertedLabels, selfDetected
//                     the alert bookkeeping of the background EEW handling
//   selfDetectedEnabled / selfDetectedGeneration
//                     the main window presents self-detected events; the counter
//                     moves with every change of the flag
//   officialRevisionsVersion
//                     moves whenever an official revision is stored, so the
//                     poller can tell its evidence check ran on a stale list
//   pollerStarted     the background poller thread was started
//   standbyActive     the balanced standby has parked the main web view

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "alerting/lightweight_config.hpp"
#include "alerting/self_detected_table.hpp"
#include "alerting/warning_revision.hpp"
#include "support/guarded.hpp"

namespace quorvel::app {
class App;
}

namespace quorvel::alerting {

struct LightweightModeState {
    Guarded<SelfDetectedTable> selfDetected;
    Guarded<std::optional<std::string>> lastAlertKey;
    Guarded<std::set<std::string>> alertedLabels;
    Guarded<std::map<std::string, WarningRevision>> officialRevisions;
    Guarded<LightweightConfig> config;
    Guarded<std::optional<WarningRevision>> lastOverlay;
    std::atomic<bool> selfDetectedEnabled{false};
    std::atomic<std::uint64_t> selfDetectedGeneration{0};
    std::atomic<std::uint64_t> officialRevisionsVersion{0};
    std::atomic<bool> pollerStarted{false};
    std::atomic<bool> standbyActive{false};
};

// A copy of the current configuration, taken under its lock; the default one
// when the state is not registered.
LightweightConfig lightweight_config_snapshot(const app::App& app);
LightweightConfig lightweight_config_snapshot(LightweightModeState& state);

// Replaces the configuration (start-up's load; tests).
void store_lightweight_config(LightweightModeState& state, LightweightConfig config);

// "lightweight-mode.v1.json" under the configuration folder, or
// "无法定位轻量模式配置目录：{e}".
Result<std::filesystem::path> lightweight_config_path(const app::App& app);

// Start-up: the stored configuration (the default one on any failure) becomes the
// current one; the file is not written back.
LightweightConfig load_lightweight_config(const app::App& app);

// (lightweightEnabled, autostartEnabled); autostart is false when its query fails.
struct BackgroundModeStatus {
    bool lightweightEnabled = false;
    bool autostartEnabled = false;
};
BackgroundModeStatus background_mode_status(const app::App& app);
std::string background_mode_status_json(const app::App& app);

}  // namespace quorvel::alerting
