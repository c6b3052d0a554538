#include "app/update_installer.h"

#include "base/crypto.h"
#include "base/property_list.h"
#include "base/uuid.h"
#include "platform/application.h"
#include "platform/code_signing.h"
#include "platform/http_client.h"
#include "platform/path_map.h"
#include "platform/platform.h"
#include "platform/tool_runner.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zidaz {

namespace {

namespace fs = std::filesystem;

constexpr char kStagingPrefix[] = ".Vantrel Zidaz update ";

Failure systemError(const std::string& what, int error) {
  return Failure(what + " (" + std::strerror(error) + ").");
}

// What one attempt has made, undone in reverse when it fails: the staging copy, the attached image,
// the temporary folder.
class Attempt {
 public:
  explicit Attempt(UpdateInstaller& installer) : installer_(installer) {}
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  ~Attempt() {
    if (staging) UpdateInstaller::remove(*staging);
    if (mount) installer_.detach(*mount);
    if (temp) UpdateInstaller::remove(*temp);
  }

  std::optional<fs::path> temp, mount, staging;

 private:
  UpdateInstaller& installer_;
};

// The image read once through a mapping: its size from fstat first, the bytes only when that size is right.
class MappedFile {
 public:
  ~MappedFile() {
    if (data_ && data_ != MAP_FAILED) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
  }
  Result<void> open(const fs::path& file) {
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return systemError("The download could not be read", errno);
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return systemError("The download could not be read", errno);
    size_ = static_cast<size_t>(info.st_size);
    return Result<void>::success();
  }
  int64_t size() const { return static_cast<int64_t>(size_); }
  Result<std::string_view> bytes() {
    if (size_ == 0) return Result<std::string_view>::success({});
    data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (data_ == MAP_FAILED) return systemError("The download could not be read", errno);
    ::madvise(data_, size_, MADV_SEQUENTIAL);
    return Result<std::string_view>::success({static_cast<const char*>(data_), size_});
  }

 private:
  int fd_ = -1;
  size_t size_ = 0;
  void* data_ = nullptr;
};

// Puts `staging` where `app` is in one step: the two trees trade places, so there is never a
// half-replaced app, and the old tree is then at the staging path. Where the file system cannot trade,
// two renames with the old copy kept hidden until the new one stands, and put back if the second fails.
Result<void> replace(const fs::path& app, const fs::path& staging) {
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, app.c_str(), RENAME_EXCHANGE) == 0)
    return Result<void>::success();
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return systemError("The new version could not be put in place", errno);
  const fs::path old = app.parent_path() / (".Vantrel Zidaz old " + makeUUID() + ".app");
  if (::rename(app.c_str(), old.c_str()) != 0) return systemError("The new version could not be put in place", errno);
  if (::rename(staging.c_str(), app.c_str()) != 0) {
    const int error = errno;
    ::rename(old.c_str(), app.c_str());
    return systemError("The new version could not be put in place", error);
  }
  if (::rename(old.c_str(), staging.c_str()) != 0) UpdateInstaller::remove(old);
  return Result<void>::success();
}

std::optional<std::string> plistString(const JSON& plist, const char* key) {
  auto it = plist.find(key);
  if (it == plist.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

UpdateInstaller::UpdateInstaller(Platform& platform, Settings settings)
    : platform_(platform), settings_(std::move(settings)) {}

void UpdateInstaller::step(int number) const {
  if (settings_.onStep) settings_.onStep(number);
}

std::string UpdateInstaller::hexDigest(std::string_view digest) {
  std::string out;
  char two[3];
  for (unsigned char byte : digest) {
    std::snprintf(two, sizeof(two), "%02x", byte);
    out += two;
  }
  return out;
}

std::string UpdateInstaller::requirement(const std::string& identifier, const std::string& team) {
  return "anchor apple generic and identifier \"" + identifier + "\" and certificate leaf[subject.OU] = \"" + team +
         "\"";
}

Result<std::optional<std::string>> UpdateInstaller::imageDigest(const fs::path& file, int64_t size) {
  using Digest = Result<std::optional<std::string>>;
  MappedFile image;
  if (auto opened = image.open(file); !opened) return Failure(opened.error());
  if (image.size() != size) return Digest::success(std::nullopt);
  auto bytes = image.bytes();
  if (!bytes) return Failure(bytes.error());
  return Digest::success(hexDigest(crypto::sha256(bytes.value())));
}

void UpdateInstaller::remove(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (!error) return;
  // A folder left write-protected (an image that could not be detached) is opened up and tried again.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error))
    if (it->is_directory() && !it->is_symlink())
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, error);
  fs::remove_all(path, error);
}

Result<void> UpdateInstaller::runTool(const std::string& macPath, std::vector<std::string> arguments, double timeLimit) {
  const std::string name = fs::path(macPath).filename().string();
  ToolResult result = platform_.tools.run(platform_.paths.toolRequest(macPath, std::move(arguments), timeLimit));
  if (!result.launched) return Failure("The tool " + name + " could not be started.");
  if (result.timedOut || result.exitStatus != 0) return Failure("A step of the update did not work (" + name + ").");
  return Result<void>::success();
}

void UpdateInstaller::detach(const fs::path& mount) {
  (void)runTool("/usr/bin/hdiutil", {"detach", mount.string(), "-force"}, settings_.detachSeconds);
}

std::optional<std::string> UpdateInstaller::ownTeamIdentifier() {
  return platform_.codeSigning.teamIdentifier(platform_.paths.system(platform_.application.bundlePath()));
}

Result<void> UpdateInstaller::verifySignature(const fs::path& bundle, const std::string& team) {
  const std::string identifier =
      platform_.application.infoString("CFBundleIdentifier").value_or(kAgentBundleIdentifier);
  switch (platform_.codeSigning.check(bundle, requirement(identifier, team))) {
    case CodeSigning::Verdict::valid:
      return Result<void>::success();
    case CodeSigning::Verdict::bundleUnreadable:
      return Failure(kUnreadableApp);
    case CodeSigning::Verdict::requirementUnreadable:
      return Failure(kNoRequirement);
    case CodeSigning::Verdict::invalid:
      break;
  }
  return Failure(kNotSigned);
}

Result<std::string> UpdateInstaller::install(const Updates::Release& release) {
  const std::string macPath = platform_.application.bundlePath();
  const fs::path app = platform_.paths.system(macPath);
  const fs::path folder = app.parent_path();
  const std::string current = Updates::currentVersion(platform_.application);

  // 1 to 4: refusals made before anything is created or downloaded.
  step(1);
  if (app.extension() != ".app") return Failure(kNotAnApp);
  step(2);
  if (::access(folder.c_str(), W_OK) != 0 || ::access(app.c_str(), W_OK) != 0) return Failure(kCannotWrite);
  step(3);
  const auto team = ownTeamIdentifier();
  if (!team) return Failure(kUnsignedCopy);
  step(4);
  if (!release.sha256 || !release.size) return Failure(kNoCheck);

  // 5. The attempt's own folder, private to the user; one already there is someone else's and refused.
  step(5);
  Attempt attempt(*this);
  const fs::path temp = settings_.temporaryFolder / ("vantrel-update-" + makeUUID());
  if (::mkdir(temp.c_str(), 0700) != 0) return systemError("The update's folder could not be made", errno);
  attempt.temp = temp;
  ::chmod(temp.c_str(), 0700);
  const fs::path dmg = temp / "update.dmg", mount = temp / "mount";

  // 6. The download stops as soon as it passes the size the website named: an endless body costs nothing.
  step(6);
  const fs::path partial = temp / "download";
  HTTPClientResult fetched = platform_.http.fetch({.url = release.download,
                                                   .headers = {{"User-Agent", "Vantrel Zidaz/" + current}},
                                                   .idleSeconds = 60,
                                                   .maxBytes = std::max<int64_t>(*release.size, 0),
                                                   .bodyFile = partial});
  if (!fetched.response) {
    // A redirect to plain http is refused by the client: the image comes over https or not at all.
    if (fetched.failure.kind == HTTPClientFailure::Kind::insecureRedirect) return Failure(kWrongSource);
    return Failure(fetched.failure.description);
  }
  // 7. Status 200 from the host the document named, after any redirects.
  step(7);
  if (fetched.response->status != 200 ||
      Updates::httpsHost(fetched.response->finalURL) != Updates::httpsHost(release.download))
    return Failure(kWrongSource);
  if (fetched.response->exceededLimit) return Failure(kWrongSize);
  // 8.
  step(8);
  if (::rename(partial.c_str(), dmg.c_str()) != 0) return systemError("The download could not be kept", errno);
  // 9 and 10. The size first (from fstat, before a byte is read), then the hash of the mapped image.
  step(9);
  auto digest = imageDigest(dmg, *release.size);
  if (!digest) return Failure(digest.error());
  if (!digest.value()) return Failure(kWrongSize);
  if (*digest.value() != *release.sha256) return Failure(kWrongChecksum);

  // 11 and 12. The image attached read-only at the attempt's own mount point.
  step(11);
  std::error_code error;
  fs::create_directories(mount, error);
  if (error) return Failure("The update's folder could not be made (" + error.message() + ").");
  step(12);
  // From here on the mount is detached whatever happens, a failed attach included.
  attempt.mount = mount;
  if (auto attached = runTool("/usr/bin/hdiutil",
                              {"attach", dmg.string(), "-nobrowse", "-noautoopen", "-readonly", "-mountpoint",
                               mount.string()},
                              settings_.attachSeconds);
      !attached)
    return Failure(attached.error());

  // 13 and 14. The app of the running copy's name, else the first app; never a link, which could
  // lead anywhere on this Mac.
  step(13);
  std::vector<fs::directory_entry> entries;
  for (auto it = fs::directory_iterator(mount, error); !error && it != fs::directory_iterator(); it.increment(error))
    entries.push_back(*it);
  if (error) return Failure("The disk image could not be read (" + error.message() + ").");
  step(14);
  std::optional<fs::path> chosen;
  for (const auto& entry : entries)
    if (!entry.is_symlink() && entry.path().filename() == app.filename()) {
      chosen = entry.path();
      break;
    }
  if (!chosen)
    for (const auto& entry : entries)
      if (!entry.is_symlink() && entry.path().extension() == ".app") {
        chosen = entry.path();
        break;
      }
  if (!chosen) return Failure(kNoApp);

  // 15. Signed by the same team, for the same identifier, chained to a trusted authority.
  step(15);
  if (auto verified = verifySignature(*chosen, *team); !verified) return Failure(verified.error());

  // 16. The version the website named, newer than the running one, for the same identifier. The version
  // also names the staging copy, so it must be one plain file name.
  step(16);
  {
    auto plist = readPropertyList(*chosen / "Contents/Info.plist");
    if (!plist || !plist->is_object()) return Failure(kWrongVersion);
    if (plistString(*plist, "CFBundleIdentifier") != platform_.application.infoString("CFBundleIdentifier"))
      return Failure(kWrongVersion);
    if (plistString(*plist, "CFBundleShortVersionString") != release.version) return Failure(kWrongVersion);
    if (!Updates::isNewer(release.version, current)) return Failure(kWrongVersion);
    if (release.version.find('/') != std::string::npos || release.version.find('\0') != std::string::npos)
      return Failure(kWrongVersion);
  }

  // 17 and 18. A copy beside the running app, checked again: the copy is what goes in place.
  step(17);
  const fs::path staging = folder / (kStagingPrefix + release.version + ".app");
  remove(staging);
  attempt.staging = staging;
  if (auto copied = runTool("/usr/bin/ditto", {chosen->string(), staging.string()}, settings_.copySeconds); !copied)
    return Failure(copied.error());
  step(18);
  if (auto verified = verifySignature(staging, *team); !verified) return Failure(verified.error());

  // 19. The new app in place in one step; the old tree, now at the staging path, is removed.
  step(19);
  if (auto replaced = replace(app, staging); !replaced) return Failure(replaced.error());

  // 20. The attempt's guard removes the old tree, detaches the image and removes the folder.
  step(20);
  return Result<std::string>::success(macPath);
}

}  // namespace zidaz
