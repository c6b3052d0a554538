// config.json as the agent finds it at launch, which a person may have edited
// by hand. Each input is written as the file into a temporary support folder and
// loaded. The target holds the loader to its rules:
// - a file that decodes (strictly) is used as it is and left untouched, and its
//   configuration survives writing and reading back;
// - any other file is kept beside it as config.json.rejected, byte for byte, and
//   replaced by fresh defaults (port 8787, a 32-byte key, the default action, no
//   hook token), which the new config.json holds, readable by its owner only.

#include "base/encoding.h"
#include "base/file_io.h"
#include "base/temporary_folder.h"
#include "fuzz_check.h"
#include "zidaz/zidaz_config.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace {

using namespace zidaz;

// The support folder, made once for the whole run under the temporary directory.
const std::filesystem::path& supportFolder() {
  static TemporaryFolder home;
  static const std::filesystem::path folder = home.path() / "YornZidaz";
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path& folder = supportFolder();
  const auto file = ZidazConfig::fileURL(folder);
  auto rejected = file;
  rejected += ".rejected";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::filesystem::remove(rejected, ignored);
  FUZZ_CHECK(writeFileAtomically(file, bytes, 0600));

  auto json = parseJSON(bytes);
  auto decoded = json ? ZidazConfig::fromJSON(*json) : std::nullopt;
  if (decoded) {
    FUZZ_CHECK(decoded->port >= 1);
    FUZZ_CHECK(ZidazConfig::fromJSON(decoded->toJSON()) == decoded);
    auto written = writePrettyJSON(decoded->toJSON());
    FUZZ_CHECK(written);
    auto reread = parseJSON(*written);
    FUZZ_CHECK(reread && ZidazConfig::fromJSON(*reread) == decoded);
  }

  const ZidazConfig loaded = ZidazConfig::load(folder);
  const auto onDisk = readFile(file);
  FUZZ_CHECK(onDisk);
  if (decoded) {
    FUZZ_CHECK(loaded == *decoded);
    FUZZ_CHECK(*onDisk == bytes);
    FUZZ_CHECK(!std::filesystem::exists(rejected));
    return 0;
  }
  FUZZ_CHECK(readFile(rejected) == std::string(bytes));
  FUZZ_CHECK(loaded.port == ZidazConfig::kDefaultPort);
  auto key = base64Decode(loaded.key);
  FUZZ_CHECK(key && key->size() == 32);
  FUZZ_CHECK(loaded.actions == std::vector<CustomAction>{defaultCustomAction()});
  FUZZ_CHECK(!loaded.hookToken);
  auto saved = parseJSON(*onDisk);
  FUZZ_CHECK(saved && ZidazConfig::fromJSON(*saved) == loaded);
  struct stat info {};
  FUZZ_CHECK(::stat(file.c_str(), &info) == 0 && (info.st_mode & 0777) == 0600);
  return 0;
}
