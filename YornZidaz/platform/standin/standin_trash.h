#pragma once

#include "platform/standin/journal.h"
#include "platform/standin/standin_mac.h"
#include "platform/trash.h"

#include <filesystem>

namespace zidaz {

// The stand-in Mac's Trash is this machine's folder HOME/.Trash (made 0700
// when missing, never used through a link), and its moves are real renames.
// Section "trash": {"refuse": [paths relative to the home folder]} (missing:
// none): the Mac refuses to move those, as for an item in use. Every move goes
// to the journal (service "trash", effect "move", {"path": relative to the
// home folder or whole outside it, "as": the name in the Trash when it differs,
// "refused": true when it was not moved}).
class StandInTrash final : public Trash {
 public:
  static constexpr char kSection[] = "trash";

  StandInTrash(StandInMac& mac, Journal& journal, std::filesystem::path home)
      : mac_(mac), journal_(journal), home_(std::move(home)) {}

  Result<std::string> move(int parentFD, const std::string& name, const std::filesystem::path& path) override;

 private:
  Result<std::string> rename(int parentFD, const std::string& name) const;
  bool refuses(const std::filesystem::path& relative) const;

  StandInMac& mac_;
  Journal& journal_;
  const std::filesystem::path home_;
};

}  // namespace zidaz
