#pragma once

// Downloads the disk image a release names, proves that it is the image the
// version document described and that the app inside is signed by the running
// copy's developer team, and puts the new app in place of the running one.
// Every refusal is a sentence for the user; every failure leaves the running
// app as it was and removes what the attempt made (its temporary folder, the
// attached image, the staging copy). It does not relaunch: its caller does.
//
// Threading: install() blocks its thread for the download and the tools; it
// runs on the work queue, never main, and touches no state of the agent.

#include "app/updates.h"
#include "base/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {

struct Platform;

class UpdateInstaller {
 public:
  static constexpr char kNotAnApp[] = "This copy is not an installed app.";
  static constexpr char kCannotWrite[] = "Vantrel Zidaz is in a folder this account cannot change.";
  static constexpr char kUnsignedCopy[] = "This copy was not signed by Vantrel, so it cannot check the new one.";
  static constexpr char kNoCheck[] = "The website did not say how to check this version.";
  static constexpr char kWrongSource[] = "The download did not come from Vantrel\u2019s website.";
  static constexpr char kWrongSize[] = "The download was not the expected size.";
  static constexpr char kWrongChecksum[] = "The download did not match its checksum.";
  static constexpr char kNoApp[] = "The download held no app.";
  static constexpr char kUnreadableApp[] = "The new app could not be read.";
  static constexpr char kNoRequirement[] = "The signature check could not be set up.";
  static constexpr char kNotSigned[] = "The new app is not signed by Vantrel.";
  static constexpr char kWrongVersion[] = "The app in the download is not the version the website named.";

  struct Settings {
    // The user's temporary folder ($TMPDIR, else the system's), in which each attempt makes its own.
    std::filesystem::path temporaryFolder;
    // Time limits of the tools; a tool ended at its limit failed.
    double attachSeconds = 120;
    double copySeconds = 300;
    double detachSeconds = 30;
    // Told as each numbered step begins (the benchmark times them; 9 covers the hash of step 10 too);
    // none by default.
    std::function<void(int step)> onStep;
  };

  UpdateInstaller(Platform& platform, Settings settings);

  // The running bundle's path (as the Mac names it) once it holds the new version, or the sentence.
  Result<std::string> install(const Updates::Release& release);

  // The team identifier of the running copy's signature; none for an unsigned copy.
  std::optional<std::string> ownTeamIdentifier();
  // The bundle against the requirement made of the running copy's identifier and `team`.
  Result<void> verifySignature(const std::filesystem::path& bundle, const std::string& team);
  // One tool by its macOS path, with its limit; exit status 0 or "A step of the update did not work (<tool>).".
  Result<void> runTool(const std::string& macPath, std::vector<std::string> arguments, double timeLimit);
  void detach(const std::filesystem::path& mount);
  // Deletes a file or folder with everything in it; errors are ignored.
  static void remove(const std::filesystem::path& path);
  // The image's SHA-256 (hexDigest) read once through a mapping, its size taken from fstat first: none
  // when the size is not `size`, and then no byte is read.
  static Result<std::optional<std::string>> imageDigest(const std::filesystem::path& image, int64_t size);
  // 32 bytes as 64 lowercase hexadecimal digits.
  static std::string hexDigest(std::string_view digest);
  // "anchor apple generic and identifier "<id>" and certificate leaf[subject.OU] = "<team>"".
  static std::string requirement(const std::string& identifier, const std::string& team);

 private:
  void step(int number) const;

  Platform& platform_;
  Settings settings_;
};

}  // namespace zidaz
