#pragma once

#include "platform/file_metadata.h"
#include "platform/path_map.h"
#include "platform/spotlight.h"
#include "platform/standin/standin_mac.h"

#include <filesystem>

namespace zidaz {

// The stand-in's file metadata. Section "files": {"added": {path relative to
// the home folder: seconds since 1970}, "created": {...}, "clones": {path:
// {"id", "refs"}}, "dataless": [paths]}. Linux keeps no date added, so only the
// description gives one; a creation date the description leaves out is this
// machine's birth time of the file (statx), none where its file system keeps
// none. Linux keeps no clone reference count either, so only a listed file is a
// clone, and only a listed file is dataless.
class StandInFileMetadata final : public FileMetadata {
 public:
  static constexpr char kSection[] = "files";
  StandInFileMetadata(const StandInMac& mac, std::filesystem::path home) : mac_(mac), home_(std::move(home)) {}
  std::optional<double> dateAdded(const std::filesystem::path& path) const override;
  std::optional<double> creationDate(const std::filesystem::path& path) const override;
  std::optional<Clone> clone(const std::filesystem::path& path) const override;
  bool isDataless(const std::filesystem::path& path) const override;

 private:
  std::optional<double> described(const char* key, const std::filesystem::path& path) const;

  const StandInMac& mac_;
  const std::filesystem::path home_;
};

// The stand-in's Spotlight store. Section "spotlight": {"lastUsed": {path: seconds
// since 1970}}, each path relative to the home folder or a Mac path ("/Applications/Foo.app")
// that the path map places on this machine. A path not listed was never seen used.
class StandInSpotlight final : public Spotlight {
 public:
  static constexpr char kSection[] = "spotlight";
  StandInSpotlight(const StandInMac& mac, const PathMap& paths, std::filesystem::path home)
      : mac_(mac), paths_(paths), home_(std::move(home)) {}
  std::optional<double> lastUsedDate(const std::filesystem::path& path) const override;

 private:
  const StandInMac& mac_;
  const PathMap& paths_;
  const std::filesystem::path home_;
};

}  // namespace zidaz
