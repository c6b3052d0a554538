#pragma once

// The setup assistant's parts on a test Mac: the desk, the hook, the input
// performer and the work queue, with the context a SetupView or SetupWindow
// takes. Everything runs on the manual dispatcher.

#include "app/setup_view.h"
#include "claude/claude_hook.h"
#include "platform/testing/test_mac.h"
#include "zidaz/input/input_performer.h"
#include "zidaz/trust/pairing_desk.h"

#include <memory>
#include <string>

namespace zidaz::testing {

// A running app entry of the workspace section.
inline JSON runningApp(int pid, const std::string& bundle, const std::string& name) {
  return {{"pid", pid}, {"name", name}, {"bundle", bundle}, {"bundleURL", "file:///Applications/" + name + ".app/"}};
}

struct SetupMac {
  explicit SetupMac(JSON description = JSON::object()) : mac(dispatcher, std::move(description)) {}

  SetupView::Context context() {
    return {.platform = mac.platform,
            .dispatcher = dispatcher,
            .work = *work,
            .desk = *desk,
            .hook = hook,
            .input = input,
            .resetAccessibility = [this] { ++accessibilityResets; }};
  }
  std::unique_ptr<SetupView> view(SetupView::Step step, std::vector<SetupView::Step> steps = {}) {
    if (steps.empty()) steps = setupSteps(mac.platform);
    return std::make_unique<SetupView>(context(), [] { return std::string("zaduzore://pair?key=secret"); },
                                       [this] { ++finishes; }, steps, false, step);
  }

  ManualDispatcher dispatcher;
  TestMac mac;
  std::shared_ptr<PairingDesk> desk = PairingDesk::make(dispatcher, mac.panels, mac.application, mac.hostNames);
  ClaudeHook hook{mac.home.path(), mac.platform.supportFolder()};
  InputPerformer input{mac.platform, dispatcher};
  std::unique_ptr<Queue> work = dispatcher.makeConcurrentQueue("yorn.zidaz.work");
  int accessibilityResets = 0;
  int finishes = 0;
};

}  // namespace zidaz::testing
