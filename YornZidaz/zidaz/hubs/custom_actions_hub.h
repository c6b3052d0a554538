#pragma once

// The user's own buttons in the hubs: saving the list, running one, and the report key.

#include "zidaz/hubs/action_table.h"

namespace zidaz::custom_actions_hub {

// "actions.save": the device's list replaces the stored one, shell commands kept from the Mac.
ActionOutcome actionsSave(const ActionCall& call);
// "action.run": one child process on the global queue; the reply tells whether it worked and what it printed.
ActionStep actionRun(const ActionCall& call);

// Report key "actions".
JSON actionsKey(const Hub& hub);

}  // namespace zidaz::custom_actions_hub
