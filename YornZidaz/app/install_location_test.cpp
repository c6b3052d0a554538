#include "app/install_location.h"

#include <gtest/gtest.h>

namespace zidaz {
namespace {

TEST(InstallLocationTest, VerdictByPlace) {
  struct Case {
    const char* path;
    const char* verdict;
  };
  const Case cases[] = {
      {"/Applications/Vantrel Zidaz.app", "fine"},
      {"/Users/ann/Applications/Vantrel Zidaz.app", "fine"},
      {"/Users/ann/Downloads/Vantrel Zidaz.app", "move"},
      {"/Users/ann/Downloads/new/Vantrel Zidaz.app", "move"},
      {"/Users/ann/Desktop/Vantrel Zidaz.app", "move"},
      {"/Volumes/Vantrel Zidaz/Vantrel Zidaz.app", "move"},
      {"/private/var/folders/x/AppTranslocation/1234/d/Vantrel Zidaz.app", "move"},
      // Not an app bundle: a bare executable during development, wherever it lies.
      {"/Users/ann/Downloads/yornzidaz", "fine"},
      {"/Volumes/Vantrel Zidaz/Vantrel Zidaz.app/", "fine"},
      // Only the home folder's own Downloads and Desktop, spelled exactly.
      {"/Users/bob/Downloads/Vantrel Zidaz.app", "fine"},
      {"/Users/ann/downloads/Vantrel Zidaz.app", "fine"},
      {"/Users/annie/Downloads/Vantrel Zidaz.app", "fine"},
      {"/Users/ann/Downloads.app", "fine"},
      {"/volumes/x/Vantrel Zidaz.app", "fine"},
  };
  for (const Case& c : cases) EXPECT_EQ(checkInstallLocation(c.path, "/Users/ann"), c.verdict) << c.path;
}

}  // namespace
}  // namespace zidaz
