#include "app/update_installer.h"

#include "app/testing/update_fixture.h"
#include "base/file_io.h"
#include "base/property_list.h"
#include "platform/code_signing.h"
#include "platform/standin/standin_code_signing.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace zidaz {
namespace {

namespace fs = std::filesystem;
using testing::makeBundle;
using testing::runStandInTool;

// The running copy signed by TEAM1, and a server that answers the image at /download/Z.dmg with
// whatever `image` holds (or what `answer` makes of the request).
class UpdateInstallerTest : public ::testing::Test {
 protected:
  UpdateInstallerTest() {
    team1 = identity("TEAM1");
    makeBundle(mac->app(), "1.0.0");
    EXPECT_TRUE(runStandInTool("codesign", {"--sign", team1.string(), mac->app().string()}));
    before = testing::treeDigest(mac->app());
  }

  fs::path identity(const std::string& team, bool codeSigning = true) {
    const fs::path file = mac->work.path() / ("identity-" + team + (codeSigning ? "" : "-mail") + ".pem");
    testing::writeFile(file, authority.identity(team, codeSigning), fs::perms(0600));
    return file;
  }

  // A folder of the image's contents: a new app signed by TEAM1 unless said otherwise.
  fs::path source(const std::string& name = "image") {
    const fs::path folder = mac->work.path() / name;
    fs::create_directories(folder);
    return folder;
  }
  void signedApp(const fs::path& bundle, const std::string& version = "1.1.0", const std::string& team = "TEAM1",
                 const std::string& identifier = "com.vantrel.zidaz") {
    makeBundle(bundle, version, identifier);
    ASSERT_TRUE(runStandInTool("codesign", {"--sign", identity(team).string(), bundle.string()}));
  }
  // The folder packed as the served image; the release names its real size and hash.
  Updates::Release pack(const fs::path& folder) {
    const fs::path dmg = mac->work.path() / (folder.filename().string() + ".dmg");
    EXPECT_TRUE(runStandInTool("hdiutil", {"create", "-srcfolder", folder.string(), dmg.string()}));
    return serve(readFile(dmg).value_or(""));
  }
  Updates::Release serve(std::string bytes) {
    {
      std::lock_guard guard(lock);
      image = std::move(bytes);
    }
    return {.version = "1.1.0",
            .download = server.base() + "/download/Z.dmg",
            .sha256 = UpdateInstaller::hexDigest(crypto::sha256(image)),
            .size = static_cast<int64_t>(image.size()),
            .notes = ""};
  }
  Updates::Release packedApp() {
    const fs::path folder = source();
    signedApp(folder / "Vantrel Zidaz.app");
    return pack(folder);
  }

  Result<std::string> install(const Updates::Release& release, UpdateInstaller::Settings settings = {}) {
    settings.temporaryFolder = mac->temp.path();
    UpdateInstaller installer(mac->platform, settings);
    return installer.install(release);
  }

  // A failure leaves the running copy as it was and nothing of the attempt behind.
  void expectUntouched(const Result<std::string>& result, const std::string& sentence) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), sentence);
    EXPECT_EQ(testing::treeDigest(mac->app()), before);
    EXPECT_TRUE(fs::is_empty(mac->temp.path())) << "an attempt folder is left";
    for (const auto& entry : fs::directory_iterator(mac->app().parent_path()))
      EXPECT_EQ(entry.path().filename(), "Vantrel Zidaz.app") << "left beside the app";
  }
  size_t imageRequests() const {
    size_t count = 0;
    for (const auto& request : server.requests()) count += request.target.starts_with("/download/Z");
    return count;
  }

  // The server's threads read the answerer, so it changes under the lock.
  void setAnswer(std::function<testing::ServedReply(const testing::ServedRequest&)> answer) {
    std::lock_guard guard(lock);
    answerer = std::move(answer);
  }

  testing::ServedReply answer(const testing::ServedRequest& request) {
    std::lock_guard guard(lock);
    if (answerer) return answerer(request);
    if (request.target == "/download/Z.dmg") return {.body = image};
    return {.status = 404};
  }

  ManualDispatcher dispatcher;
  testing::SigningAuthority authority;
  std::mutex lock;
  std::string image;
  std::function<testing::ServedReply(const testing::ServedRequest&)> answerer;
  testing::HTTPSTestServer server{[this](const testing::ServedRequest& request) { return answer(request); }};
  std::unique_ptr<testing::UpdateMac> mac = std::make_unique<testing::UpdateMac>(dispatcher, server, authority);
  fs::path team1;
  std::string before;
};

TEST_F(UpdateInstallerTest, InstallsInPlaceAndLeavesNothingBehind) {
  const Updates::Release release = packedApp();
  auto result = install(release);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), testing::UpdateMac::kApp);
  auto plist = readPropertyList(mac->app() / "Contents/Info.plist");
  ASSERT_TRUE(plist);
  EXPECT_EQ((*plist)["CFBundleShortVersionString"], "1.1.0");
  EXPECT_TRUE(fs::is_symlink(mac->app() / "Contents/Resources/current.bin"));
  EXPECT_TRUE(fs::is_empty(mac->temp.path()));
  EXPECT_EQ(std::distance(fs::directory_iterator(mac->app().parent_path()), fs::directory_iterator()), 1);
  // The download names the running version; the image was attached read-only at the attempt's mount
  // point, then detached.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.at("user-agent"), "Vantrel Zidaz/1.0.0");
  const auto attach = mac->toolCalls("hdiutil");
  ASSERT_EQ(attach.size(), 2u);
  EXPECT_EQ(attach[0][0], "attach");
  EXPECT_EQ(std::vector<std::string>(attach[0].begin() + 2, attach[0].end() - 1),
            (std::vector<std::string>{"-nobrowse", "-noautoopen", "-readonly", "-mountpoint"}));
  EXPECT_TRUE(fs::path(attach[0][1]).parent_path().filename().string().starts_with("vantrel-update-"));
  EXPECT_EQ(attach[1], (std::vector<std::string>{"detach", attach[0].back(), "-force"}));
  // Verified twice: in the image and as the staging copy.
  EXPECT_EQ(mac->toolCalls("codesign").size(), 3u);
  EXPECT_EQ(mac->toolCalls("ditto").size(), 1u);
}

TEST_F(UpdateInstallerTest, LocalRefusalsComeBeforeAnyRequest) {
  const Updates::Release release = packedApp();
  Updates::Release unchecked = release;
  unchecked.sha256.reset();
  Updates::Release unsized = release;
  unsized.size.reset();
  expectUntouched(install(unchecked), UpdateInstaller::kNoCheck);
  expectUntouched(install(unsized), UpdateInstaller::kNoCheck);

  // An unsigned running copy cannot check the new one.
  fs::remove_all(mac->app() / "Contents/_CodeSignature");
  before = testing::treeDigest(mac->app());
  expectUntouched(install(release), UpdateInstaller::kUnsignedCopy);

  // A bare executable is not an installed app.
  mac = std::make_unique<testing::UpdateMac>(dispatcher, server, authority, "1.0.0",
                                             JSON{{"bundlePath", "/usr/local/bin/yornzidaz"}});
  makeBundle(mac->app(), "1.0.0");
  before = testing::treeDigest(mac->app());
  expectUntouched(install(release), UpdateInstaller::kNotAnApp);
  EXPECT_EQ(imageRequests(), 0u);
}

TEST_F(UpdateInstallerTest, AFolderThisAccountCannotChange) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  const Updates::Release release = packedApp();
  fs::permissions(mac->app().parent_path(), fs::perms(0555));
  auto result = install(release);
  fs::permissions(mac->app().parent_path(), fs::perms(0755));
  expectUntouched(result, UpdateInstaller::kCannotWrite);
  EXPECT_EQ(imageRequests(), 0u);
}

TEST_F(UpdateInstallerTest, TheDownloadMustBeTheOneTheDocumentNamed) {
  Updates::Release release = packedApp();
  // One byte more than the size: stopped there, before any hash.
  Updates::Release shorter = release;
  *shorter.size -= 1;
  expectUntouched(install(shorter), UpdateInstaller::kWrongSize);
  Updates::Release longer = release;
  *longer.size += 1;
  expectUntouched(install(longer), UpdateInstaller::kWrongSize);
  Updates::Release wrongHash = release;
  wrongHash.sha256 = std::string(64, '0');
  expectUntouched(install(wrongHash), UpdateInstaller::kWrongChecksum);
  EXPECT_TRUE(mac->toolCalls("hdiutil").empty());

  // A body that never ends costs no more than the size.
  setAnswer([](const testing::ServedRequest&) {
    return testing::ServedReply{.streamBytes = 4'000'000'000LL, .announceLength = false};
  });
  expectUntouched(install(release), UpdateInstaller::kWrongSize);
  // What the server got out is bounded by the socket buffers, far below the endless body.
  EXPECT_LT(server.streamedBytes(), 64 << 20);
}

TEST_F(UpdateInstallerTest, RedirectsOnlyWithinTheSiteAndOverHTTPS) {
  const Updates::Release release = packedApp();
  const std::string port = std::to_string(server.port());
  for (const std::string& location :
       {"https://localhost:" + port + "/download/Z2.dmg", "http://127.0.0.1:" + port + "/download/Z2.dmg"}) {
    SCOPED_TRACE(location);
    setAnswer([this, location](const testing::ServedRequest& request) {
      if (request.target == "/download/Z.dmg") return testing::ServedReply{.status = 302, .headers = {{"Location", location}}};
      return testing::ServedReply{.body = image};
    });
    expectUntouched(install(release), UpdateInstaller::kWrongSource);
  }
  setAnswer([](const testing::ServedRequest&) { return testing::ServedReply{.status = 404, .body = "gone"}; });
  expectUntouched(install(release), UpdateInstaller::kWrongSource);
}

TEST_F(UpdateInstallerTest, TheNewAppMustBeSignedByTheSameTeamForTheSameIdentifier) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& bundle)> make;
  };
  const Case cases[] = {
      {"another team", [&](const fs::path& bundle) { signedApp(bundle, "1.1.0", "TEAM2"); }},
      {"another identifier",
       [&](const fs::path& bundle) { signedApp(bundle, "1.1.0", "TEAM1", "com.vantrel.other"); }},
      {"an altered byte",
       [&](const fs::path& bundle) {
         signedApp(bundle);
         std::string bytes = *readFile(bundle / "Contents/Resources/payload.bin");
         bytes[10] ^= 1;
         testing::writeFile(bundle / "Contents/Resources/payload.bin", bytes);
       }},
      {"an added file",
       [&](const fs::path& bundle) {
         signedApp(bundle);
         testing::writeFile(bundle / "Contents/Resources/extra.txt", "more");
       }},
      {"an outward link",
       [&](const fs::path& bundle) {
         signedApp(bundle);
         fs::create_symlink("../../../../etc/passwd", bundle / "Contents/Resources/outside");
       }},
      {"unsigned", [&](const fs::path& bundle) { makeBundle(bundle, "1.1.0"); }},
      {"no code-signing usage",
       [&](const fs::path& bundle) {
         makeBundle(bundle, "1.1.0");
         ASSERT_TRUE(runStandInTool("codesign", {"--sign", identity("TEAM1", false).string(), bundle.string()}));
       }},
      {"another authority",
       [&](const fs::path& bundle) {
         makeBundle(bundle, "1.1.0");
         testing::SigningAuthority other;
         const fs::path file = mac->work.path() / "other.pem";
         testing::writeFile(file, other.identity("TEAM1"));
         ASSERT_TRUE(runStandInTool("codesign", {"--sign", file.string(), bundle.string()}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = source(std::string("image-") + c.name);
    c.make(folder / "Vantrel Zidaz.app");
    expectUntouched(install(pack(folder)), UpdateInstaller::kNotSigned);
  }
}

TEST_F(UpdateInstallerTest, TheVersionMustBeTheNamedOneAndNewer) {
  // The image's app says 1.0.9 while the document says 1.1.0.
  const fs::path older = source("older");
  signedApp(older / "Vantrel Zidaz.app", "1.0.9");
  expectUntouched(install(pack(older)), UpdateInstaller::kWrongVersion);
  // Both say the running version.
  const fs::path same = source("same");
  signedApp(same / "Vantrel Zidaz.app", "1.0.0");
  Updates::Release equal = pack(same);
  equal.version = "1.0.0";
  expectUntouched(install(equal), UpdateInstaller::kWrongVersion);
  // A version that is no plain file name never names the staging copy.
  const fs::path slashed = source("slashed");
  signedApp(slashed / "Vantrel Zidaz.app", "2/../../x");
  Updates::Release escaping = pack(slashed);
  escaping.version = "2/../../x";
  expectUntouched(install(escaping), UpdateInstaller::kWrongVersion);
}

TEST_F(UpdateInstallerTest, WhichAppOfTheImageIsChosen) {
  // No app at all.
  const fs::path empty = source("empty");
  testing::writeFile(empty / "README.txt", "nothing here");
  expectUntouched(install(pack(empty)), UpdateInstaller::kNoApp);

  // A link of the running copy's name is never followed, wherever it leads.
  const fs::path linked = source("linked");
  signedApp(mac->work.path() / "elsewhere/Vantrel Zidaz.app");
  fs::create_symlink(mac->work.path() / "elsewhere/Vantrel Zidaz.app", linked / "Vantrel Zidaz.app");
  expectUntouched(install(pack(linked)), UpdateInstaller::kNoApp);

  // An unsigned Other.app beside the real one: the running copy's name wins.
  const fs::path both = source("both");
  makeBundle(both / "Other.app", "1.1.0");
  signedApp(both / "Vantrel Zidaz.app");
  auto result = install(pack(both));
  ASSERT_TRUE(result.ok()) << result.error();
}

TEST_F(UpdateInstallerTest, FailingToolsAndAStaleStagingCopy) {
  // An image hdiutil cannot attach; the failed attach is still detached.
  expectUntouched(install(serve("not a disk image")), "A step of the update did not work (hdiutil).");
  const auto calls = mac->toolCalls("hdiutil");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1][0], "detach");

  // A tool that hangs is ended at its limit.
  const Updates::Release release = packedApp();
  mac->runner.hang("hdiutil");
  expectUntouched(install(release, {.attachSeconds = 0.3, .detachSeconds = 0.3}),
                  "A step of the update did not work (hdiutil).");
  mac->runner.hang("");

  // A staging copy left by an earlier attempt is replaced, not added to.
  const fs::path stale = mac->app().parent_path() / ".Vantrel Zidaz update 1.1.0.app";
  testing::writeFile(stale / "Contents/leftover.txt", "old");
  auto result = install(release);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(mac->app() / "Contents/leftover.txt"));
}

TEST_F(UpdateInstallerTest, CodeSigningVerdicts) {
  using Verdict = CodeSigning::Verdict;
  const std::string requirement = UpdateInstaller::requirement("com.vantrel.zidaz", "TEAM1");
  CodeSigning& signing = mac->platform.codeSigning;
  EXPECT_EQ(signing.teamIdentifier(mac->app()), "TEAM1");
  EXPECT_EQ(signing.check(mac->app(), requirement), Verdict::valid);
  EXPECT_EQ(signing.check(mac->app(), UpdateInstaller::requirement("com.vantrel.zidaz", "TEAM2")), Verdict::invalid);
  EXPECT_EQ(signing.check(mac->app(), "anchor apple and nonsense"), Verdict::requirementUnreadable);
  EXPECT_EQ(signing.check(mac->work.path() / "Missing.app", requirement), Verdict::bundleUnreadable);
  testing::writeFile(mac->work.path() / "File.app", "not a bundle");
  EXPECT_EQ(signing.check(mac->work.path() / "File.app", requirement), Verdict::bundleUnreadable);
  EXPECT_EQ(signing.teamIdentifier(mac->work.path() / "Missing.app"), std::nullopt);

  UpdateInstaller installer(mac->platform, {.temporaryFolder = mac->temp.path()});
  EXPECT_EQ(installer.ownTeamIdentifier(), "TEAM1");
  EXPECT_EQ(installer.verifySignature(mac->work.path() / "Missing.app", "TEAM1").error(), UpdateInstaller::kUnreadableApp);
  EXPECT_EQ(installer.verifySignature(mac->app(), "TEAM\" 1").error(), UpdateInstaller::kNoRequirement);
  EXPECT_TRUE(installer.verifySignature(mac->app(), "TEAM1").ok());

  // A Mac that trusts no authority (as the built-in one) verifies nothing.
  mac->mac.change([](JSON& model) { model["codeSigning"] = StandInCodeSigning::defaultSection(); });
  EXPECT_EQ(signing.check(mac->app(), requirement), Verdict::invalid);
  EXPECT_EQ(StandInMac::defaultDescription()["codeSigning"]["anchors"], JSON::array());
}

// A tar header of the stand-in image format, for images no folder could give.
std::string tarEntry(const std::string& name, char type, const std::string& body = "", const std::string& link = "") {
  std::string header(512, '\0');
  auto put = [&](size_t at, const std::string& text) { header.replace(at, text.size(), text); };
  auto octal = [](unsigned long long value, size_t digits) {
    std::string out(digits, '0');
    for (size_t i = digits; i-- > 0; value >>= 3) out[i] = static_cast<char>('0' + (value & 7));
    return out;
  };
  put(0, name);
  put(100, octal(0644, 7));
  put(108, octal(0, 7));
  put(116, octal(0, 7));
  put(124, octal(body.size(), 11));
  put(136, octal(0, 11));
  header[156] = type;
  put(157, link);
  put(257, "ustar");
  put(263, "00");
  put(148, "        ");
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  put(148, octal(sum, 6));
  header[154] = '\0';
  std::string padded = body + std::string((512 - body.size() % 512) % 512, '\0');
  return header + padded;
}

TEST_F(UpdateInstallerTest, AttachTakesOnlyFilesFoldersAndLinksInsideTheImage) {
  struct Case {
    const char* name;
    std::string image;
    bool attaches;
  };
  const std::string end(1024, '\0');
  const Case cases[] = {
      {"plain", tarEntry("A.app/", '5') + tarEntry("A.app/x", '0', "x") + tarEntry("A.app/l", '2', "", "x") + end, true},
      {"absolute name", tarEntry("/tmp/evil", '0', "x") + end, false},
      {"dot-dot", tarEntry("A.app/../../evil", '0', "x") + end, false},
      {"below a link", tarEntry("l", '2', "", "/tmp") + tarEntry("l/evil", '0', "x") + end, false},
      {"repeated", tarEntry("x", '0', "1") + tarEntry("x", '2', "", "/etc/passwd") + end, false},
      {"hard link", tarEntry("h", '1', "", "x") + end, false},
      {"device", tarEntry("d", '3') + end, false},
      {"cut short", tarEntry("x", '0', std::string(2000, 'x')).substr(0, 1000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dmg = mac->work.path() / "crafted.dmg";
    const fs::path mount = mac->work.path() / "mount";
    fs::create_directories(mount);
    testing::writeFile(dmg, c.image);
    EXPECT_EQ(runStandInTool("hdiutil", {"attach", dmg.string(), "-readonly", "-mountpoint", mount.string()}),
              c.attaches);
    if (c.attaches) {
      EXPECT_EQ(readFile(mount / "A.app/x"), "x");
      EXPECT_TRUE(fs::is_symlink(mount / "A.app/l"));
      EXPECT_EQ(fs::status(mount).permissions() & fs::perms::owner_write, fs::perms::none) << "read-only";
    } else {
      EXPECT_TRUE(fs::is_empty(mount)) << "a refused image leaves nothing";
    }
    EXPECT_TRUE(runStandInTool("hdiutil", {"detach", mount.string(), "-force"}));
    EXPECT_TRUE(fs::is_empty(mount));
    EXPECT_FALSE(fs::exists("/tmp/evil"));
    fs::remove_all(mount);
  }
}

TEST(UpdateInstallerNames, DigestAndRequirement) {
  EXPECT_EQ(UpdateInstaller::hexDigest(crypto::sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(UpdateInstaller::requirement("com.vantrel.zidaz", "TEAM1"),
            "anchor apple generic and identifier \"com.vantrel.zidaz\" and certificate leaf[subject.OU] = \"TEAM1\"");
}

}  // namespace
}  // namespace zidaz
