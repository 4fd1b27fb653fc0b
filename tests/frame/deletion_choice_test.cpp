// The choosing pass that both deletion engines share, on entries made by hand: catalogues that
// no reader would produce reach the internal-error checks.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/deletion.h"
#include "frame/wcx.h"
#include "frame/session.h"

namespace {
namespace WCX_UNITY_ID {

struct Catalogue {
  std::uint8_t descriptors[4][14];
  ArchiveSession session;

  Catalogue() {
    const char* names[] = {"GAME    C", "GAME    0", "OTHER   C", "MORE    C"};
    for (int i = 0; i < 4; ++i) {
      std::memset(descriptors[i], 0, 14);
      std::memcpy(descriptors[i], names[i], 9);
      TrdosEntry* entry = nullptr;
      EXPECT_TRUE(session.NewEntry(&entry).Ok());
      InitCatalogueEntry(*entry, static_cast<std::uint32_t>(i), descriptors[i], 9u + 256u * i);
    }
  }
  void Join(std::uint32_t firstPart, std::uint32_t partCount) {
    TrdosEntry* joined = nullptr;
    ASSERT_TRUE(session.NewEntry(&joined).Ok());
    joined->joined = true;
    joined->firstPart = firstPart;
    joined->partCount = partCount;
    joined->catalogueIndex = kJoinedCatalogueIndex;
    joined->nameDescriptor = descriptors[firstPart];
  }
};

const char* TextOf(const Result& r) { return r.Text() != nullptr ? r.Text() : ""; }

TEST(DeletionChoice, MarksTheNamedEntriesAndRemembersEveryCatalogueEntry) {
  Catalogue c;
  DeletionChoice choice;
  const char16_t list[] = u"001!   GAME.0\0" u"003!   MORE.C\0";
  ASSERT_TRUE(ChooseDeletions(c.session, list, 4, choice).Ok());
  EXPECT_EQ(choice.markedCount, 2u);
  EXPECT_FALSE(choice.marked[0]);
  EXPECT_TRUE(choice.marked[1]);
  EXPECT_FALSE(choice.marked[2]);
  EXPECT_TRUE(choice.marked[3]);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(choice.entry[i], c.session.Entry(i));
  EXPECT_EQ(choice.entry[4], nullptr);
}

// A part named on its own and then again through its joined name is counted once.
TEST(DeletionChoice, CountsEachIndexOnce) {
  Catalogue c;
  c.Join(0, 2);
  DeletionChoice choice;
  const char16_t list[] = u"000!   GAME.C\0" u"  GAME.C\0";
  ASSERT_TRUE(ChooseDeletions(c.session, list, 4, choice).Ok());
  EXPECT_EQ(choice.markedCount, 2u);
  EXPECT_TRUE(choice.marked[0]);
  EXPECT_TRUE(choice.marked[1]);
}

TEST(DeletionChoice, PartsBeyondTheCatalogueAreAnInternalError) {
  Catalogue c;
  c.Join(2, 3);  // indices 2, 3 and 4 of a four-entry catalogue
  DeletionChoice choice;
  const Result r = ChooseDeletions(c.session, u"  OTHER.C\0", 4, choice);
  EXPECT_TRUE(r.Failed());
  EXPECT_STREQ(TextOf(r), "Internal error DF09");
  EXPECT_EQ(ToHostCode(r), 1);

  // The container's own count is the limit, whatever the list holds.
  Catalogue d;
  const Result single = ChooseDeletions(d.session, u"003!   MORE.C\0", 3, choice);
  EXPECT_STREQ(TextOf(single), "Internal error DF09");
}

// The host's order need not be the listing's; a name that stands for no entry chooses nothing.
TEST(DeletionChoice, NamesInAnyOrderAndNamesOfNoEntry) {
  Catalogue c;
  c.Join(0, 2);
  DeletionChoice choice;
  ASSERT_TRUE(ChooseDeletions(c.session, u"  GAME.C\0" u"003!   MORE.C\0" u"002!   OTHER.C\0", 4, choice).Ok());
  EXPECT_EQ(choice.markedCount, 4u);

  const Result r = ChooseDeletions(c.session, u"003!   MORE.C\0" u"003!   NONE.C\0", 4, choice);
  EXPECT_TRUE(r.Failed());
  EXPECT_EQ(ToHostCode(r), E_NO_FILES);
  EXPECT_STREQ(TextOf(r), "");

  // Only the whole name stands for an entry: not the start of one, nor one with more behind it.
  for (const char16_t* partial : {u"003!   MORE.\0", u"003!   MORE.CC\0", u"003!   \0"}) {
    EXPECT_EQ(ToHostCode(ChooseDeletions(c.session, partial, 4, choice)), E_NO_FILES);
  }
}

TEST(DeletionChoice, NoListChoosesNothing) {
  Catalogue c;
  DeletionChoice choice;
  ASSERT_TRUE(ChooseDeletions(c.session, nullptr, 4, choice).Ok());
  EXPECT_EQ(choice.markedCount, 0u);
  EXPECT_EQ(choice.entry[3], c.session.Entry(3));
}

}  // namespace WCX_UNITY_ID
}  // namespace
