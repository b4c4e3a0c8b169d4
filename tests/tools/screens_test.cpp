// The preview of what a student sees: a real session on the file.

#include "tools/hbfile/screens.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "console/key_names.h"
#include "support/temp_dir.h"

namespace {

// Runs previews on a small handbook in a temporary directory. GoogleTest makes a new fixture
// object for each test, so no test sees another's files.
class ScreensPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    // Record n starts at (n - 1) * 70, so the cover text lands in record 8, topic 1 in 119 and its
    // end marker in 120. The replaced lengths match the texts, which keeps later records in place.
    std::string bytes(130 * 70, ' ');
    bytes.replace(7 * 70 + 10, 12, "COVER <PAGE>");  // inside the title frame
    bytes.replace(118 * 70, 9, "TOPIC ONE");
    bytes.replace(119 * 70, 3, "SSS");
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a preview opens the file.
    std::ofstream(dir_ / "hb.rnd", std::ios::binary) << bytes;
  }

  std::string preview(std::string_view keys, hbfile::PreviewFormat format) {
    hbfile::PreviewResult result =
        hbfile::previewScreens((dir_ / "hb.rnd").string(), console::parseKeys(keys).keys, format);
    EXPECT_FALSE(result.error);
    return result.output;
  }

  test_support::TempDir dir_{"screens-test"};
};

TEST_F(ScreensPreview, ShowsEveryWaitAndStopsWhenTheKeysRunOut) {
  // Three keys give four waits: one before each key and a last one with none left. The typed 1
  // already stands after SELECT? while the program waits for Enter.
  std::string out = preview(" 1{Enter}", hbfile::PreviewFormat::text);
  EXPECT_NE(out.find("screen 1: waiting for a key (next: {Space})"), std::string::npos);
  EXPECT_NE(out.find("COVER <PAGE>"), std::string::npos);
  EXPECT_NE(out.find("PRESS <RETURN> ALONE TO QUIT. SELECT? 1"), std::string::npos);
  EXPECT_NE(out.find("   TOPIC ONE"), std::string::npos);
  EXPECT_NE(out.find("screen 4: waiting for a key (no keys left)"), std::string::npos);
  EXPECT_NE(out.find("the keys ran out"), std::string::npos);
  // The preview leaves nothing beside the handbook.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(ScreensPreview, ShowsTheEndOfTheProgram) {
  // Enter alone at the prompt quits, while 40000 below ends the program with an error text; the
  // preview has to show both endings.
  std::string out = preview(" {Enter} ", hbfile::PreviewFormat::text);
  EXPECT_NE(out.find("the program ended ---"), std::string::npos);
  EXPECT_NE(out.find("CORVANE LEARNING NETWORK"), std::string::npos);
  out = preview(" 40000{Enter}", hbfile::PreviewFormat::text);
  EXPECT_NE(out.find("Error 6  at pgm-ctr: 34"), std::string::npos);
}

TEST_F(ScreensPreview, HtmlShowsColoursAndEscapedGlyphs) {
  std::string out = preview(" ", hbfile::PreviewFormat::html);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(out.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(out.find("COVER &lt;PAGE&gt;"), std::string::npos);
  EXPECT_NE(out.find("color:#000000;background:#00AAAA"), std::string::npos);  // normal colours
  EXPECT_NE(out.find("color:#00AAAA;background:#000000"), std::string::npos);  // prompt colours
  EXPECT_NE(out.find("\xe2\x95\x94"), std::string::npos);                      // ╔
}

TEST_F(ScreensPreview, AMissingHandbookIsRefusedAndNotCreated) {
  hbfile::PreviewResult result =
      hbfile::previewScreens((dir_ / "HBFILE.RND").string(), {}, hbfile::PreviewFormat::text);
  EXPECT_TRUE(result.error);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "HBFILE.RND"));
}

}  // namespace
