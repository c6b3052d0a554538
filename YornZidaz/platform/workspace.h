#pragma once

#include <string>

namespace zidaz {

// The workspace: opening links and applications.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // Opens a URL with the application that handles its scheme; false when it could not.
  virtual bool openURL(const std::string& url) = 0;
};

}  // namespace zidaz
