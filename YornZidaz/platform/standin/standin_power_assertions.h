#pragma once

#include "base/json.h"
#include "platform/power_assertions.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_mac.h"

namespace zidaz {

// "powerAssertions": {"failing": Bool (false when missing), "held": [{"id", "type", "level", "name"}]}.
// Creating adds an entry to "held" with an id one above the highest held (1 when none), unless
// "failing" is true; releasing removes the entry with that id. Both go to the journal (service
// "powerAssertions": "create" {"type", "level", "name", "id"?}, "release" {"id"}).
class StandInPowerAssertions final : public PowerAssertions {
 public:
  static constexpr char kSection[] = "powerAssertions";
  static JSON defaultSection() { return {{"failing", false}, {"held", JSON::array()}}; }

  StandInPowerAssertions(StandInMac& mac, Journal& journal) : mac_(mac), journal_(journal) {}
  std::optional<uint32_t> create(const std::string& type, int level, const std::string& name) override;
  void release(uint32_t id) override;

 private:
  StandInMac& mac_;
  Journal& journal_;
};

}  // namespace zidaz
