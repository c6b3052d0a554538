#pragma once

// A test's Mac with the displays it describes, and the brightness control
// over them, both built again by each describe().

#include "controls/brightness.h"
#include "platform/testing/test_mac.h"

#include <gtest/gtest.h>

#include <memory>

namespace zidaz::testing {

class DisplayMacTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<TestMac> mac;
  std::unique_ptr<DisplayBrightness> brightness;

  // The "displays" section: the list, with the section's other keys from `extra`.
  void describe(JSON list, JSON extra = JSON::object()) {
    brightness.reset();
    JSON section = {{"list", std::move(list)}};
    section.update(extra);
    mac = std::make_unique<TestMac>(dispatcher, JSON{{"displays", section}});
    brightness = std::make_unique<DisplayBrightness>(mac->platform, dispatcher);
  }
  DisplaySystem& displays() { return mac->platform.displays; }
};

}  // namespace zidaz::testing
