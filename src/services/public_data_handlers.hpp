#pragma once
// The command handlers of the public-data fetchers: JMA files, the shaking-level
// feed, EEW history and site amplification. Each runs on the blocking pool, makes
// at most one request and answers; none checks the calling window.

#include "app/dispatcher.hpp"

namespace quorvel::services {

app::Answer handle_get_jma_earthquake_file(app::Call& call);
app::Answer handle_get_jma_tsunami(app::Call& call);
app::Answer handle_get_eq_level(app::Call& call);
app::Answer handle_get_eew_history(app::Call& call);
app::Answer handle_get_global_site(app::Call& call);
app::Answer handle_get_japan_site_amplification(app::Call& call);

}  // namespace quorvel::services
