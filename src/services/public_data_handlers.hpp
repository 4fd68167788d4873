#pragma once
// The command handlers of the public-data fetchers: JMA files, the shaking-level
// feed, EEW history and site amplification. Each runs in the public-data lane of
// the blocking pool, makes at most one request and answers; none checks the
// calling window.
//
// The checks run before a call queues in that lane and answer exactly what the
// handler would for arguments it refuses without a request, so a refusal never
// waits behind slow fetches of other calls.

#include "core/dispatcher.hpp"

namespace quorvel::services {

app::HandlerFunction handle_get_jma_earthquake_file, handle_get_jma_tsunami, handle_get_eq_level,
                     handle_get_eew_history, handle_get_global_site, handle_get_japan_site_amplification;

app::CheckFunction check_get_jma_earthquake_file, check_get_jma_tsunami, check_get_eew_history,
                   check_get_global_site, check_get_japan_site_amplification;

}  // namespace quorvel::services
