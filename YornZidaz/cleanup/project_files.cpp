#include "cleanup/project_files.h"

#include "base/file_io.h"
#include "base/text.h"
#include "cleanup/deep_clean.h"
#include "cleanup/tree_walk.h"
#include "platform/path_map.h"
#include "platform/tool_runner.h"
#include "platform/workspace.h"
#include "cleanup/path_checks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace zidaz {

namespace {

// Folders directly inside the root that are never searched.
constexpr std::array<std::string_view, 6> kTopLevelSkips = {"Library", "Applications", "Pictures",
                                                            "Music",   "Movies",       "Public"};
// The build folders offered inside a repository when git cannot be asked.
bool isAlwaysGenerated(std::string_view name) { return name == "node_modules" || name == ".next"; }

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// A name with an extension, as a package's name has: a dot after its first character.
bool hasExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
}

}  // namespace

const std::map<std::string, std::vector<std::string>, std::less<>>& ProjectFiles::buildFolders() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
      {"node_modules", {"package.json"}},
      {".next", {"package.json"}},
      {".nuxt", {"package.json"}},
      {".turbo", {"package.json"}},
      {".svelte-kit", {"package.json"}},
      {".parcel-cache", {"package.json"}},
      {".build", {"Package.swift"}},
      {"Pods", {"Podfile"}},
      {"target", {"Cargo.toml"}},
      {".dart_tool", {"pubspec.yaml"}},
      {".gradle", {"settings.gradle", "settings.gradle.kts", "build.gradle", "build.gradle.kts"}},
      {"build", {"build.gradle", "build.gradle.kts"}},
  };
  return table;
}

ProjectFiles::ProjectFiles(Platform& platform, const Clock& clock)
    : platform_(platform), clock_(clock), access_(platform, clock) {}

std::string ProjectFiles::gitRoot(const std::string& start, const std::string& root) {
  for (std::string current = start; current.size() > root.size(); current = parentOf(current))
    if (entryExists(joined(current, ".git"))) return current;
  return start;
}

std::optional<double> ProjectFiles::lastChanged(const std::string& folder) {
  std::optional<double> newest;
  auto consider = [&newest](std::optional<double> date) {
    if (date && (!newest || *date > *newest)) newest = date;
  };
  if (DIR* listing = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || name == ".DS_Store" || buildFolders().contains(name)) continue;
      consider(modificationDate(joined(folder, name)));
    }
    ::closedir(listing);
  }
  // A worktree's or submodule's .git is a file that names its git folder.
  std::string gitFolder = joined(folder, ".git");
  if (auto text = readFile(gitFolder); text && isValidUTF8(*text) && text->starts_with("gitdir: ")) {
    std::string named = text->substr(8);
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!named.empty() && isBlank(named.back())) named.pop_back();
    named.erase(0, std::find_if_not(named.begin(), named.end(), isBlank) - named.begin());
    gitFolder = named.starts_with("/") ? named : joined(folder, named);
  }
  consider(modificationDate(joined(gitFolder, "logs/HEAD")));
  return newest;
}

std::string ProjectFiles::projectName(const std::string& folder) {
  // The components as the Mac gives them: the leading "/" is the first.
  std::vector<std::string> parts;
  if (folder.starts_with("/")) parts.emplace_back("/");
  for (size_t at = 0; at < folder.size();) {
    size_t slash = folder.find('/', at);
    if (slash == std::string::npos) slash = folder.size();
    if (slash > at) parts.push_back(folder.substr(at, slash - at));
    at = slash + 1;
  }
  if (parts.empty()) return folder;
  for (size_t i = parts.size(); i-- > 0;) {
    if (parts[i] != "worktrees") continue;
    if (i + 1 < parts.size() && i >= 2) {
      const std::string& repository = parts[i - 1].starts_with(".") ? parts[i - 2] : parts[i - 1];
      return repository + ", " + parts[i + 1];
    }
    break;
  }
  return parts.back();
}

std::optional<std::string> ProjectFiles::runTool(const std::string& macPath, std::vector<std::string> arguments,
                                                 double limitSeconds) const {
  ToolResult result = platform_.tools.run(platform_.paths.toolRequest(macPath, std::move(arguments), limitSeconds));
  if (!result.succeeded() || !isValidUTF8(result.output)) return std::nullopt;
  return std::move(result.output);
}

std::vector<ProjectFiles::Project> ProjectFiles::find(const std::string& root, double budgetSeconds) const {
  const double deadline = clock_.monotonic() + budgetSeconds;
  const DiskAccess::Snapshot rules = access_.snapshot();
  // Project folder to its build folders, both in the order found.
  std::vector<std::pair<std::string, std::vector<std::string>>> projects;
  std::map<std::string, size_t> index;

  walkTree(root, [&](const TreeEntry& entry) {
    if (clock_.monotonic() > deadline) return TreeStep::stop;
    // Links to folders are never followed; files are passed over.
    if (entry.type != DT_DIR) return TreeStep::skip;
    const std::string_view name = entry.name;
    if (entry.depth == 1 && (name.starts_with(".") ||
                             std::find(kTopLevelSkips.begin(), kTopLevelSkips.end(), name) != kTopLevelSkips.end()))
      return TreeStep::skip;
    if (rules.isProtected(entry.path)) return TreeStep::skip;
    if (name == ".git") return TreeStep::skip;
    if (hasExtension(name) && platform_.workspace.isPackage(entry.path)) return TreeStep::skip;
    auto row = buildFolders().find(name);
    if (row == buildFolders().end()) return TreeStep::descend;
    for (const std::string& marker : row->second) {
      if (::faccessat(entry.parentFD, marker.c_str(), F_OK, 0) != 0) continue;
      const std::string project = gitRoot(parentOf(entry.path), root);
      auto [at, made] = index.try_emplace(project, projects.size());
      if (made) projects.push_back({project, {}});
      projects[at->second].second.push_back(entry.path);
      return TreeStep::skip;
    }
    // Without its marker a node_modules folder is still not searched.
    return name == "node_modules" ? TreeStep::skip : TreeStep::descend;
  });

  const bool gitUsable = runTool("/usr/bin/xcode-select", {"-p"}, kDeveloperToolsSeconds).has_value();
  std::vector<Project> found;
  for (const auto& [folder, folders] : projects) {
    std::vector<std::string> kept;
    if (entryExists(joined(folder, ".git"))) {
      for (const std::string& target : folders) {
        // Inside a repository only what git confirms as ignored is offered.
        const bool keep = gitUsable ? runTool("/usr/bin/git",
                                              {"-c", "core.fsmonitor=false", "-C", folder, "check-ignore", "-q", target},
                                              kIgnoreCheckSeconds)
                                          .has_value()
                                    : isAlwaysGenerated(lastComponent(target));
        if (keep) kept.push_back(target);
      }
    } else {
      for (const std::string& target : folders)
        if (lastComponent(target) != "build") kept.push_back(target);
    }
    if (kept.empty()) continue;
    found.push_back({folder, projectName(folder), std::move(kept), lastChanged(folder)});
  }
  return found;
}

}  // namespace zidaz
