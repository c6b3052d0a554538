#pragma once

// The stand-in's displays: the window server's view of them, the backlight of
// the built-in display and the I2C channel to external monitors, all read from
// and applied to the "displays" section. See docs/standin.md for the section
// and the journal's effects.

#include "base/dispatch.h"
#include "platform/backlight.h"
#include "platform/display_i2c.h"
#include "platform/display_system.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_mac.h"

#include <map>
#include <mutex>
#include <optional>

namespace zidaz {

// "displays": {"list": [display, ...], "configuration"?: {"begin"?, "complete"?}},
// the list in online order; the main display is the one at (0, 0).
class StandInDisplaySystem final : public DisplaySystem {
 public:
  static constexpr char kSection[] = "displays";
  // A built-in display with an external DDC/CI monitor on its right.
  static JSON defaultSection();

  StandInDisplaySystem(StandInMac& mac, Journal& journal) : mac_(mac), journal_(journal) {}

  std::vector<DisplayID> onlineDisplays() const override;
  DisplayID mainDisplay() const override;
  DisplayRect bounds(DisplayID display) const override;
  bool isBuiltin(DisplayID display) const override;
  bool isInMirrorSet(DisplayID display) const override;
  std::optional<DisplayID> displayWithPoint(double x, double y) const override;
  std::vector<ScreenDescription> screens() const override;
  Began beginConfiguration() override;
  int setTransferFormula(DisplayID display, float minimum, float maximum, float gamma) override;
  void restoreColorSync() override;

 private:
  StandInMac& mac_;
  Journal& journal_;
};

// A display's "backlight" (0-1); "displayServices": false in the section makes DisplayServices missing.
class StandInBacklight final : public Backlight {
 public:
  StandInBacklight(StandInMac& mac, Journal& journal) : mac_(mac), journal_(journal) {}

  bool canRead() const override;
  bool canSet() const override;
  Reading brightness(DisplayID display) override;
  int setBrightness(DisplayID display, float brightness) override;

 private:
  StandInMac& mac_;
  Journal& journal_;
};

// The monitors of the displays with a "ddc" object speak DDC/CI over I2C: they
// take well-formed messages at chip 0x37, data address 0x51 only, answer a Get
// VCP Feature request with the 12-byte reply (or the fault "reply" names),
// give the null message to a read sooner than 50 ms after its request and drop
// a message sooner than 30 ms after the last they took, as a busy monitor does.
// Set VCP Feature changes the "value". Times are the clock's monotonic reading.
class StandInDisplayI2C final : public DisplayI2C {
 public:
  // The statuses of a transfer that fails: no device at the address, or an I/O error.
  static constexpr int kNoDevice = static_cast<int>(0xE00002C0u);
  static constexpr int kIOError = static_cast<int>(0xE00002BCu);

  StandInDisplayI2C(StandInMac& mac, Journal& journal, const Clock& clock)
      : mac_(mac), journal_(journal), clock_(clock) {}

  bool hasCreate() const override { return true; }
  bool hasRead() const override { return true; }
  bool hasWrite() const override { return true; }
  std::vector<RegistryEntry> registryEntries() const override;
  std::shared_ptr<AVService> makeService(const RegistryEntry& entry) override;

  int write(DisplayID display, uint8_t chip, uint8_t dataAddress, std::span<const uint8_t> bytes);
  int read(DisplayID display, uint8_t chip, uint8_t dataAddress, std::span<uint8_t> buffer);

 private:
  // What a monitor remembers between messages.
  struct Monitor {
    std::optional<double> lastTaken;
    std::optional<uint8_t> requested;
    double requestedAt = 0;
  };

  StandInMac& mac_;
  Journal& journal_;
  const Clock& clock_;
  std::mutex lock_;
  std::map<DisplayID, Monitor> monitors_;
};

}  // namespace zidaz
