/*
 * Exercises DeviceSettings and the file helpers beneath it against real files. The fixture gives a
 * test its own directory under the system's temporary one, emptied before the test and removed
 * after it. Reloading is checked by building a second DeviceSettings on the same path.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/paths.h"

namespace platform {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("dorir29-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The same seed and test name give the same path, so leftovers of an earlier run may be there.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(SettingsTest, ValuesSurviveSaveAndReload) {
  // SetUp does not create "sub", so Save has to make the parent directory itself.
  const auto file = dir_ / "sub" / "settings.json";
  {
    // This object is gone before the reload below, so the values read there must come from the
    // file.
    DeviceSettings s(file);
    s.SetInt("LanguageIndex", 1);
    s.SetString("LoginType", "Guest");
    s.SetFloat("Volume", 0.25);
    ASSERT_TRUE(s.Save());
  }
  DeviceSettings s(file);
  EXPECT_EQ(s.GetInt("LanguageIndex"), 1);
  EXPECT_EQ(s.GetString("LoginType"), "Guest");
  EXPECT_DOUBLE_EQ(s.GetFloat("Volume"), 0.25);
  EXPECT_EQ(s.GetInt("Missing", 7), 7);
  EXPECT_EQ(s.GetInt("LoginType", 3), 3);  // wrong kind gives the fallback
  s.DeleteKey("LoginType");
  EXPECT_FALSE(s.HasKey("LoginType"));
}

TEST_F(SettingsTest, CorruptFileIsKeptAsideNotLost) {
  const auto file = dir_ / "settings.json";
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // constructor reads it.
  std::ofstream(file) << "{not json";
  DeviceSettings s(file);
  EXPECT_TRUE(s.WasCorrupt());
  EXPECT_FALSE(s.HasKey("x"));
  std::string kept;
  ASSERT_TRUE(ReadFile(dir_ / "settings.json.bad", &kept));
  EXPECT_EQ(kept, "{not json");
  s.SetInt("x", 1);
  EXPECT_TRUE(s.Save());
  EXPECT_EQ(DeviceSettings(file).GetInt("x"), 1);
}

TEST_F(SettingsTest, AtomicWriteLeavesNoTemporaryAndReplacesWhole) {
  const auto file = dir_ / "f.txt";
  std::string err;
  ASSERT_TRUE(WriteFileAtomically(file, "first version, long", &err)) << err;
  // Shorter than the first text, so a tail left by writing in place would show.
  ASSERT_TRUE(WriteFileAtomically(file, "second", &err)) << err;
  std::string got;
  ASSERT_TRUE(ReadFile(file, &got));
  EXPECT_EQ(got, "second");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_)) {
    (void)e;
    ++entries;
  }
  // Just f.txt may remain; a leftover temporary file would make it 2.
  EXPECT_EQ(entries, 1);
  EXPECT_FALSE(WriteFileAtomically("/proc/no/such/dir/f", "x", &err));
  EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace platform
