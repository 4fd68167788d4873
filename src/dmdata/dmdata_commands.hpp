#pragma once
// The command `dmdata_request` as the dispatcher calls it.

#include "core/dispatcher.hpp"

namespace quorvel::dmdata {

app::Answer handle_dmdata_request(app::Call& call);

}  // namespace quorvel::dmdata
