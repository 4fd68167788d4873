#pragma once
// The command `dmdata_request` as the dispatcher calls it.

#include "core/dispatcher.hpp"

namespace quorvel::dmdata {

app::HandlerFunction handle_dmdata_request;

}  // namespace quorvel::dmdata
