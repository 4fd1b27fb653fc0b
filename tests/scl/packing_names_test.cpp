// Host names at the edges of what the packer reads from them, through the exported PackFilesW.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/pack_util.h"
#include "common/plugin_test_util.h"
#include "frame/wcx.h"

namespace {
namespace WCX_UNITY_ID {

using namespace testing_support;

// The descriptor and the sectors that one packed file gets in a new archive.
Bytes PackedDescriptor(const std::string& name, const Bytes& bytes, Bytes* data) {
  TempDir dir;
  const std::string archive = dir.File("a.scl");
  WriteFile(dir.File(name), bytes);
  const PackOutcome out = Pack(archive, dir.path(), {name});
  EXPECT_EQ(out.code, 0) << name;
  const Bytes image = ReadFile(archive);
  if (image.size() < 27) return {};
  data->assign(image.begin() + 23, image.end() - 4);
  return Bytes(image.begin() + 9, image.begin() + 23);
}

Bytes WithMarker(const Bytes& program, std::uint16_t line) {
  Bytes stored = program;
  stored.insert(stored.end(), {0x80, 0xAA, static_cast<std::uint8_t>(line), static_cast<std::uint8_t>(line >> 8)});
  return stored;
}

// A tape header's autostart line from 16384 on means "none": the disk keeps line 0 behind the
// program then, and the line itself only below that.
TEST(SclPackingNames, QuorbBasicKeepsItsAutostartLineOnlyBelow16384) {
  const Bytes program = Pattern(1000);
  const struct {
    const char* field;
    std::uint16_t line;
  } cases[] = {{"000A", 10}, {"3FFF", 0x3FFF}, {"4000", 0}, {"4001", 0}, {"8000", 0}};
  for (const auto& c : cases) {
    const std::string name = std::string("boot.0   03E8 ") + c.field + " 0384 0000 FF 00";
    SCOPED_TRACE(name);
    Bytes data;
    const Bytes descriptor = PackedDescriptor(name, program, &data);
    const Bytes stored = WithMarker(program, c.line);
    EXPECT_EQ(descriptor,
              Descriptor({.name = "boot", .type = 'B', .start = 1000, .length = 900, .data = stored}));
    EXPECT_EQ(data, SectorData({.data = stored}));
  }
}

// Listed with "Quorb compatible" on, a program whose line behind it is 16384 shows that line
// in its name; packed back under that name it gets line 0, as a tape would run it.
TEST(SclPackingNames, QuorbBasicWithLine16384ListsItAndPacksBackWithout) {
  Settings quorb;
  quorb.QuorbCompatible = true;
  ScopedSettings scoped(quorb);
  const Bytes program = Pattern(1000, 7);
  SclBuilder builder;
  builder.Add({.name = "boot", .type = 'B', .start = 1000, .length = 900, .data = WithMarker(program, 16384)});
  TempDir dir;
  const std::string archive = dir.File("a.scl");
  WriteFile(archive, builder.Build());
  const std::string name = "boot.0   03E8 4000 0384 0000 FF 00";
  ASSERT_EQ(ListedNames(archive), std::vector<std::string>{name});

  Bytes data;
  EXPECT_EQ(PackedDescriptor(name, program, &data),
            Descriptor({.name = "boot", .type = 'B', .start = 1000, .length = 900, .data = WithMarker(program, 0)}));
}

// A name that is nothing but a duplicate suffix loses it like any other name: what is left is
// the empty name, of type "C".
TEST(SclPackingNames, NameThatIsOnlyADuplicateSuffix) {
  const Bytes bytes = Pattern(300);
  for (const char* name : {"[1]", "000!   [1]", "[12]"}) {
    SCOPED_TRACE(name);
    Bytes data;
    EXPECT_EQ(PackedDescriptor(name, bytes, &data),
              Descriptor({.name = "", .type = 'C', .start = 0, .length = 300, .data = bytes}));
    EXPECT_EQ(data, SectorData({.data = bytes}));
  }
  // Without digits it is no suffix: the brackets are the name.
  Bytes data;
  EXPECT_EQ(PackedDescriptor("[]", bytes, &data),
            Descriptor({.name = "[]", .type = 'C', .start = 0, .length = 300, .data = bytes}));
}

}  // namespace WCX_UNITY_ID
}  // namespace
