#pragma once

// The trackpad and keyboard in the hubs: POST "/v1/input" and the report keys
// of the typing switch and the input channel.

#include "zidaz/hubs/route_table.h"

namespace zidaz::input_hub {

// POST "/v1/input": a JSON object whose "events" is a list of objects, else 400 "input needs events".
std::optional<HTTPResponse> needsEvents(const RouteCall& call);
// The events go to the performer; the reply follows when their run has ended.
std::optional<HTTPResponse> input(const RouteCall& call);

JSON inputKey(const Hub& hub);
JSON inputPortKey(const Hub& hub);
JSON inputPacketsKey(const Hub& hub);
JSON fastPressesKey(const Hub& hub);

}  // namespace zidaz::input_hub
