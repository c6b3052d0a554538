#pragma once

// Code signatures of app bundles (the Security framework's static code checks).
//
// Threading: both calls block while the check runs (up to a minute) and may run
// on any thread; they are meant for a work queue, never main.

#include <filesystem>
#include <optional>
#include <string>

namespace zidaz {

class CodeSigning {
 public:
  enum class Verdict {
    valid,
    // No bundle at that path, or none that can be read as code.
    bundleUnreadable,
    // The requirement text does not compile.
    requirementUnreadable,
    // Unsigned, altered, signed by an authority the Mac does not trust, or not meeting the
    // requirement; also when the check itself failed or took too long.
    invalid,
  };

  virtual ~CodeSigning() = default;

  // The developer team identifier recorded in the bundle's signature; none for an unsigned bundle or
  // when it cannot be read. Nothing is verified: this names who signed, not whether to trust it.
  virtual std::optional<std::string> teamIdentifier(const std::filesystem::path& bundle) = 0;

  // The bundle checked, with all architectures, nested code and strict validation, against the
  // requirement text.
  virtual Verdict check(const std::filesystem::path& bundle, const std::string& requirement) = 0;
};

}  // namespace zidaz
