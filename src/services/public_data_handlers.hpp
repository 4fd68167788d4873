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

app::Answer handle_get_jma_earthquake_file(app::Call& call);
app::Answer handle_get_jma_tsunami(app::Call& call);
app::Answer handle_get_eq_level(app::Call& call);
app::Answer handle_get_eew_history(app::Call& call);
app::Answer handle_get_global_site(app::Call& call);
app::Answer handle_get_japan_site_amplification(app::Call& call);

Status check_get_jma_earthquake_file(const app::Call& call);
Status check_get_jma_tsunami(const app::Call& call);
Status check_get_eew_history(const app::Call& call);
Status check_get_global_site(const app::Call& call);
Status check_get_japan_site_amplification(const app::Call& call);

}  // namespace quorvel::services
