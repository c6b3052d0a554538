// Moving chosen clean-up items to the Trash: each item is checked once more
// (a duplicate's kept copy, an open owner, an app that must quit), moved
// through the one checked move of the disk tools, and what stayed is told in
// one text. Nothing is deleted.

#include "cleanup/deep_clean.h"
#include "cleanup/folder_walk.h"
#include "cleanup/storage_scan.h"
#include "cleanup/trash_move.h"
#include "platform/workspace.h"
#include "cleanup/path_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace zidaz {

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
  return text;
}

// The name when there is one, else the count and the noun.
std::string oneOrCount(const std::vector<std::string>& names, const char* noun) {
  return names.size() == 1 ? names.front() : std::to_string(names.size()) + " " + noun;
}

// The entries of a contents-only item's folder, the folder opened without following a link at its
// own name (the move then checks every component); none when it cannot be listed.
std::optional<std::vector<std::string>> entriesOf(const std::string& folder) {
  const std::filesystem::path path(folder);
  FolderHandle handle = FolderHandle::open(path.parent_path()).openChild(path.filename().string());
  if (!handle.isOpen()) return std::nullopt;
  std::vector<std::string> entries;
  for (const auto& name : handle.names()) entries.push_back(folder + "/" + name);
  return entries;
}

}  // namespace

bool DeepClean::isBundleRunning(const std::string& bundleID) const {
  return askOnMain([&] {
    for (const RunningApplication& app : platform_.workspace.runningApplications())
      if (!app.terminated && app.bundleID == bundleID) return true;
    return false;
  });
}

void DeepClean::terminateBundle(const std::string& bundleID) const {
  for (const RunningApplication& app : platform_.workspace.runningApplications())
    if (!app.terminated && app.bundleID == bundleID) platform_.workspace.terminate(app.pid);
}

bool DeepClean::quitApp(const std::string& bundleID) const {
  if (!isBundleRunning(bundleID)) return true;
  askOnMain([&] {
    terminateBundle(bundleID);
    return true;
  });
  const double deadline = clock_.monotonic() + kQuitSeconds;
  while (clock_.monotonic() < deadline) {
    dispatcher_.sleep(kQuitStepSeconds);
    if (!isBundleRunning(bundleID)) return true;
  }
  return false;
}

std::pair<int64_t, std::optional<std::string>> DeepClean::trash(const std::vector<std::string>& ids) {
  std::vector<Item> chosen;
  {
    std::lock_guard guard(lock_);
    for (const auto& id : ids)
      if (auto found = known_.find(id); found != known_.end()) chosen.push_back(found->second);
  }
  if (chosen.empty()) return {0, "Those items are no longer on the list. Look again and try once more."};

  std::vector<std::string> chosenPaths;
  for (const auto& item : chosen)
    if (!item.keeper) chosenPaths.push_back(item.url);

  int64_t freed = 0;
  std::set<std::string> moved;
  std::vector<std::string> notClosed, openOwners, notMoved, keptDuplicates, guardedLeftovers;
  auto move = [this](const std::string& path) { return moveToTrash(platform_, access_, path).ok(); };

  for (const auto& item : chosen) {
    if (item.keeper) {
      const std::string& keeper = *item.keeper;
      const bool keeperChosen = std::any_of(chosenPaths.begin(), chosenPaths.end(), [&](const std::string& path) {
        return keeper == path || keeper.starts_with(path + "/");
      });
      if (keeperChosen || !entryExists(keeper) || modificationDate(item.url) != item.stamp || !sameContents(item.url, keeper)) {
        keptDuplicates.push_back(item.name);
        continue;
      }
    }
    if (item.owner && askOnMain([&] { return isAppRunningNamed(platform_.workspace, *item.owner); })) {
      openOwners.push_back(*item.owner);
      continue;
    }
    if (item.bundleID && !quitApp(*item.bundleID)) {
      notClosed.push_back(item.name);
      continue;
    }

    std::vector<std::string> urls;
    if (item.targets) {
      urls = *item.targets;
    } else if (item.contentsOnly) {
      auto entries = entriesOf(item.url);
      // A folder that cannot be listed (gone, unreadable, or now a link) moves nothing and stays listed.
      if (!entries) {
        notMoved.push_back(item.name);
        continue;
      }
      urls = std::move(*entries);
    } else {
      urls = {item.url};
    }

    std::vector<std::string> refused;
    for (const auto& url : urls)
      if (!move(url)) refused.push_back(url);
    if (urls.size() == 1 && !item.contentsOnly && refused.size() == 1) {
      notMoved.push_back(item.name);
      continue;
    }
    if (!urls.empty() && refused.size() == urls.size()) {
      notMoved.push_back(item.name);
    } else {
      // Only what went counts: an item with nothing to move frees nothing.
      if (!urls.empty()) {
        int64_t stayed = 0;
        for (const auto& url : refused) stayed += sizeOf(url);
        if (item.bytes - stayed >= 1) freed += item.bytes - stayed;
      }
      moved.insert(item.id);
    }
    // A leftover the move refuses stays silently, unless it lies in a protected place: no disk tool
    // ever moves one, and the user is told so.
    bool guarded = false;
    for (const auto& leftover : item.leftovers) {
      if (move(leftover.path)) freed += leftover.bytes;
      else guarded = guarded || access_.isProtected(leftover.path);
    }
    if (guarded) guardedLeftovers.push_back(item.name);
  }

  {
    std::lock_guard guard(lock_);
    for (const auto& id : moved) known_.erase(id);
    for (auto& [id, group] : groups_)
      if (std::erase_if(group.items, [&](const Item& item) { return moved.contains(item.id); }) > 0)
      {
        groupObjects_[id] = group.json(home_);
        groupTexts_[id] = textOf(groupObjects_[id]);
      }
  }
  if (storage_) storage_->markStale();

  std::vector<std::string> sentences;
  if (!notClosed.empty())
    sentences.push_back(joined(notClosed) +
                        " did not close, so nothing of it was moved. It may be asking about unsaved work on the Mac.");
  if (!openOwners.empty()) {
    const bool one = openOwners.size() == 1;
    sentences.push_back(joined(openOwners) + " " + (one ? "is" : "are") + " open, so " +
                        (one ? "its cache" : "their caches") + " stayed.");
  }
  if (!notMoved.empty())
    sentences.push_back(oneOrCount(notMoved, "items") +
                        " could not be moved. It may be in use, or need you to allow it on the Mac.");
  if (!keptDuplicates.empty())
    sentences.push_back(oneOrCount(keptDuplicates, "duplicates") +
                        " stayed, because the other copy was changed, moved or also chosen.");
  if (!guardedLeftovers.empty())
    sentences.push_back("What " + joined(guardedLeftovers) +
                        " left in a protected place stayed, as the agent never moves anything there.");
  if (sentences.empty()) return {freed, std::nullopt};
  std::string problem;
  for (size_t i = 0; i < sentences.size(); ++i) problem += (i ? " " : "") + sentences[i];
  return {freed, problem};
}

}  // namespace zidaz
