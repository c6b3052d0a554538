#pragma once

#include "platform/display_system.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zidaz {

// An IOAVService object: the I2C channel to one display. Each transfer returns
// a status (0 = success); a read fills `buffer` with what the display sent.
// Calls block for the transfer only; the spacing a display needs between
// messages is the caller's.
class AVService {
 public:
  virtual ~AVService() = default;
  virtual int writeI2C(uint8_t chip, uint8_t dataAddress, std::span<const uint8_t> bytes) = 0;
  virtual int readI2C(uint8_t chip, uint8_t dataAddress, std::span<uint8_t> buffer) = 0;
};

// The I/O registry entries behind the displays and the private IOAVService
// functions, looked up at run time by symbol name. Safe to use from any thread;
// the agent uses it on the "yorn.zidaz.ddc" queue only.
class DisplayI2C {
 public:
  struct RegistryEntry {
    std::string registryName;            // "DCPAVServiceProxy"
    std::optional<std::string> location; // the "Location" property, when it is a string ("External")
    DisplayID display = 0;               // the display the entry belongs to
  };

  virtual ~DisplayI2C() = default;

  // Whether IOAVServiceCreateWithService, IOAVServiceReadI2C and IOAVServiceWriteI2C were found.
  virtual bool hasCreate() const = 0;
  virtual bool hasRead() const = 0;
  virtual bool hasWrite() const = 0;
  // The entries of the IOService plane, walked from its root.
  virtual std::vector<RegistryEntry> registryEntries() const = 0;
  // The AV service made from one entry, or none. Only when hasCreate().
  virtual std::shared_ptr<AVService> makeService(const RegistryEntry& entry) = 0;
};

}  // namespace zidaz
