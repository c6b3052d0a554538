#pragma once

// The general pasteboard. Called on the main thread; each call takes effect at
// once. Text marked concealed carries the platform's marker that keeps it out
// of clipboard histories and managers (for a text that holds a secret).

#include <optional>
#include <string>

namespace zidaz {

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // Removes everything the pasteboard holds.
  virtual void clearContents() = 0;
  // Puts `text` on it as plain text, replacing what it held.
  virtual void setString(const std::string& text, bool concealed) = 0;
  // The plain text it holds; none when it holds none.
  virtual std::optional<std::string> string() const = 0;
};

}  // namespace zidaz
