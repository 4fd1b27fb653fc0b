// Another program shortens an archive that a plug-in holds open. Windows refuses that while the
// file is open; elsewhere the locks are only advisory, and the plug-in reads the archive's
// bytes only when it needs them. Whatever is gone must give an error code, never a crash
// (SIGBUS) and never zeros passed off as the file's content; what is still there reads as ever.
#include <filesystem>

#include "common/box_watch.h"
#include "e2e/e2e_support.h"

namespace e2e {
namespace {
namespace WCX_UNITY_ID {

#if !defined(_WIN32)

using testing_support::BoxWatch;
using testing_support::ReadFile;
using testing_support::TrdBuilder;
using testing_support::SclBuilder;
using testing_support::WriteFile;

// Three files of 40 sectors each, so that every file spans pages of its own.
std::vector<TrdosFile> Files() {
  std::vector<TrdosFile> files;
  for (int i = 0; i < 3; ++i) {
    TrdosFile f;
    f.name = "file" + std::to_string(i);
    f.type = 'C';
    f.length = 10240;
    f.data = Pattern(10240, static_cast<std::uint8_t>(i * 50));
    files.push_back(f);
  }
  return files;
}

struct Product {
  const char* word;
  const char* archiveName;
  std::uint64_t secondFileOffset;  // where the second file's data begin
};

const Product kProducts[] = {
    {"Kavro", "a.scl", 9 + 3 * 14 + 10240},
    {"Pelmo", "a.trd", 4096 + 10240},
};

Bytes Image(const Product& product) {
  if (std::string(product.word) == "Kavro") {
    SclBuilder scl;
    for (const TrdosFile& f : Files()) scl.Add(f);
    return scl.Build();
  }
  TrdBuilder trd;
  for (const TrdosFile& f : Files()) trd.Add(f);
  return trd.Build();
}

enum class Moment { kAfterOpen, kAfterFirstHeader, kAfterFirstFile };
enum class Operation { kList, kTest, kExtract };

struct Case {
  const char* name;
  Moment moment;
  Operation operation;
  bool toNothing;  // cut to 0 bytes; otherwise in the middle of the second file
};

const Case kCases[] = {
    {"ListAfterOpen", Moment::kAfterOpen, Operation::kList, false},
    {"ListAfterFirstHeaderToNothing", Moment::kAfterFirstHeader, Operation::kList, true},
    {"TestAfterOpen", Moment::kAfterOpen, Operation::kTest, false},
    {"TestAfterOpenToNothing", Moment::kAfterOpen, Operation::kTest, true},
    {"TestAfterFirstHeader", Moment::kAfterFirstHeader, Operation::kTest, false},
    {"TestAfterFirstFile", Moment::kAfterFirstFile, Operation::kTest, false},
    {"ExtractAfterOpen", Moment::kAfterOpen, Operation::kExtract, false},
    {"ExtractAfterOpenToNothing", Moment::kAfterOpen, Operation::kExtract, true},
    {"ExtractAfterFirstHeader", Moment::kAfterFirstHeader, Operation::kExtract, false},
    {"ExtractAfterFirstFile", Moment::kAfterFirstFile, Operation::kExtract, false},
};

TEST(ShortenedArchive, WhatIsGoneGivesAnErrorCodeAndTheRestReadsAsEver) {
  for (const Product& product : kProducts) {
    Plugin plugin(BuiltPlugin(product.word));
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(product.word) + " " + c.name);
      TempDir dir;
      TempDir out;
      const std::string archive = dir.File(product.archiveName);
      WriteFile(archive, Image(product));
      const std::uint64_t cut = c.toNothing ? 0 : product.secondFileOffset + 1000;
      const auto shorten = [&] { std::filesystem::resize_file(archive, cut); };

      BoxWatch boxes;
      int openResult = -1;
      void* session = plugin.Open(archive, c.operation == Operation::kList ? PK_OM_LIST : PK_OM_EXTRACT,
                                  &openResult);
      ASSERT_NE(session, nullptr);
      if (c.moment == Moment::kAfterOpen) shorten();
      std::vector<std::string> names;
      std::vector<int> codes;
      for (int guard = 0; guard < 10; ++guard) {
        tHeaderDataExW header{};
        if (plugin.readHeader(session, &header) != 0) break;
        names.push_back(NameOf(header));
        if (c.moment == Moment::kAfterFirstHeader && names.size() == 1) shorten();
        int code = -1;
        if (c.operation == Operation::kList) {
          code = plugin.processFile(session, PK_SKIP, nullptr, nullptr);
        } else if (c.operation == Operation::kTest) {
          code = plugin.processFile(session, PK_TEST, nullptr, nullptr);
        } else {
          std::u16string target = HostText(out.File(names.back()));
          code = plugin.processFile(session, PK_EXTRACT, nullptr, target.data());
        }
        codes.push_back(code);
        if (c.moment == Moment::kAfterFirstFile && names.size() == 1) shorten();
      }
      EXPECT_EQ(plugin.closeArchive(session), 0);
      EXPECT_TRUE(boxes.Take().empty());

      // The catalogue was read at open: the listing is whole whatever happens after.
      ASSERT_EQ(names, (std::vector<std::string>{"000!   file0.C", "001!   file1.C", "002!   file2.C"}));
      if (c.operation == Operation::kList) {
        EXPECT_EQ(codes, std::vector<int>(3, 0));
        continue;
      }
      // The first file is whole unless the archive was cut to nothing before it was read.
      const bool firstReadable = !c.toNothing || c.moment == Moment::kAfterFirstFile;
      EXPECT_EQ(codes, (std::vector<int>{firstReadable ? 0 : E_EREAD, E_EREAD, E_EREAD}));
      if (c.operation == Operation::kExtract) {
        std::vector<std::string> extracted;
        for (const auto& item : std::filesystem::directory_iterator(out.path())) {
          extracted.push_back(item.path().filename().string());
        }
        // A file that could not be read whole is not left behind in part.
        EXPECT_EQ(extracted, firstReadable ? std::vector<std::string>{"000!   file0.C"}
                                           : std::vector<std::string>{});
        if (firstReadable) {
          EXPECT_EQ(ReadFile(out.File("000!   file0.C")), Files()[0].data);
        }
      }
    }
  }
}

#endif

}  // namespace WCX_UNITY_ID
}  // namespace
}  // namespace e2e
