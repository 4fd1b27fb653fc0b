// Every joined file of the samples' chains, extracted with wcxhost and packed again into a new
// archive of the same kind, makes the same chain: the same descriptors, part for part.
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace e2e {
namespace {
namespace WCX_UNITY_ID {

using testing_support::ReadFile;
using testing_support::SampleFiles;

// The chains as the tests' own reader finds them: a full part (length 65280, 255 sectors), then
// parts of the same name and start typed "0", "1", ..., each but the last full.
std::vector<std::vector<Bytes>> Chains(const std::vector<Stored>& files) {
  std::vector<std::vector<Bytes>> chains;
  auto full = [](const Bytes& d) { return d[11] == 0x00 && d[12] == 0xFF && d[13] == 255; };
  for (std::size_t i = 0; i < files.size();) {
    std::vector<Bytes> chain = {files[i].descriptor};
    std::size_t j = i + 1;
    while (full(chain.back()) && j < files.size()) {
      const Bytes& d = files[j].descriptor;
      const Bytes& first = chain.front();
      if (!std::equal(d.begin(), d.begin() + 8, first.begin()) || d[9] != first[9] || d[10] != first[10] ||
          d[8] != '0' + chain.size() - 1) {
        break;
      }
      chain.push_back(d);
      ++j;
    }
    if (chain.size() >= 2) chains.push_back(chain);
    i = chain.size() >= 2 ? j : i + 1;
  }
  return chains;
}

TEST(WcxhostChains, EverySampleChainPacksBackToTheSameChain) {
  if (!testing_support::SamplesPresent()) GTEST_SKIP() << "no samples";
  {
    TempDir probe;
    if (!CreationTimesKept(probe)) GTEST_SKIP() << "no creation time to carry the chains' start fields";
  }
  int chains = 0;
  for (const char* extension : {".trd", ".scl"}) {
    for (const std::string& sample : SampleFiles(extension)) {
      const Bytes bytes = ReadFile(sample);
      const bool scl = std::string(extension) == ".scl";
      const std::vector<std::vector<Bytes>> expected = Chains(scl ? SclFiles(bytes) : TrdFiles(bytes));
      if (expected.empty()) continue;
      SCOPED_TRACE(sample);
      const HostRun listed = RunHost({"list", sample});
      std::vector<std::string> joined;
      for (const Entry& e : ListedEntries(listed.out)) {
        if (e.name.rfind("  ", 0) == 0) joined.push_back(e.name);
      }
      ASSERT_EQ(joined.size(), expected.size());
      TempDir dir;
      std::vector<std::string> args = {"extract", "-d", dir.File("out"), sample};
      args.insert(args.end(), joined.begin(), joined.end());
      ASSERT_EQ(RunHost(args).code, 0);
      const std::string packed = dir.File(std::string("packed") + extension);
      std::vector<std::string> pack = {"pack", packed};
      for (const std::string& name : joined) pack.push_back(dir.File("out/" + name));
      const HostRun run = RunHost(pack);
      ASSERT_EQ(run.code, 0) << run.err;
      const Bytes result = ReadFile(packed);
      const std::vector<Stored> files = scl ? SclFiles(result) : TrdFiles(result);
      std::size_t at = 0;
      for (const std::vector<Bytes>& chain : expected) {
        for (const Bytes& part : chain) {
          ASSERT_LT(at, files.size());
          EXPECT_EQ(Hex(files[at].descriptor), Hex(part)) << at;
          ++at;
        }
        ++chains;
      }
      EXPECT_EQ(at, files.size());
    }
  }
  EXPECT_GE(chains, 3);
}

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace e2e
