#pragma once

#include "platform/display_system.h"

namespace zidaz {

// The backlight of built-in displays through the private DisplayServices
// framework, looked up at run time once per process. A missing framework or
// symbol makes the functions absent. Used on the main thread.
class Backlight {
 public:
  virtual ~Backlight() = default;

  // Whether DisplayServicesGetBrightness was found.
  virtual bool canRead() const = 0;
  // Whether DisplayServicesSetBrightness was found.
  virtual bool canSet() const = 0;

  struct Reading {
    int status = 0;  // 0 = success
    float brightness = 0;  // 0 to 1
  };
  // Only when canRead().
  virtual Reading brightness(DisplayID display) = 0;
  // Only when canSet(); a status (0 = success).
  virtual int setBrightness(DisplayID display, float brightness) = 0;
};

}  // namespace zidaz
