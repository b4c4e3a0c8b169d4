// The preview of what a student sees: key notation, and a real session on the file.

#include "tools/hbfile/screens.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace {

using console::KeyWord;

TEST(ScreensKeys, NotationTable) {
  struct Case {
    std::string notation;
    std::deque<KeyWord> keys;
  };
  const std::vector<Case> cases = {
      {"12{Enter}", {'1', '2', 13}},
      {"{esc}{Backspace}{Space} ", {27, 8, ' ', ' '}},
      {"{Left}{F1}{F10}{F12}{PgDn}", {75 << 8, 59 << 8, 68 << 8, 134 << 8, 81 << 8}},
      {"{Ctrl+c}{{", {3, '{'}},
      {"\xc3\xa9", {130}},  // é is CP437 code 130
      {"", {}},
  };
  for (const Case& c : cases) {
    hbfile::ParsedKeys parsed = hbfile::parseKeys(c.notation);
    EXPECT_FALSE(parsed.error) << c.notation;
    EXPECT_EQ(parsed.keys, c.keys) << c.notation;
  }
  for (std::string bad : {"{Enter", "{Nope}", "{Ctrl+1}", "\xe2\x82\xac"}) {
    EXPECT_TRUE(hbfile::parseKeys(bad).error) << bad;
  }
}

class ScreensPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string bytes(130 * 70, ' ');
    bytes.replace(7 * 70 + 10, 12, "COVER <PAGE>");  // inside the title frame
    bytes.replace(118 * 70, 9, "TOPIC ONE");
    bytes.replace(119 * 70, 3, "SSS");
    std::ofstream(dir_ / "hb.rnd", std::ios::binary) << bytes;
  }

  std::string preview(std::string_view keys, hbfile::PreviewFormat format) {
    hbfile::PreviewResult result =
        hbfile::previewScreens((dir_ / "hb.rnd").string(), hbfile::parseKeys(keys).keys, format);
    EXPECT_FALSE(result.error);
    return result.output;
  }

  test_support::TempDir dir_{"screens-test"};
};

TEST_F(ScreensPreview, ShowsEveryWaitAndStopsWhenTheKeysRunOut) {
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
  std::string out = preview(" {Enter} ", hbfile::PreviewFormat::text);
  EXPECT_NE(out.find("the program ended ---"), std::string::npos);
  EXPECT_NE(out.find("CORVANE LEARNING NETWORK"), std::string::npos);
  out = preview(" 40000{Enter}", hbfile::PreviewFormat::text);
  EXPECT_NE(out.find("Error 6  at pgm-ctr: 34"), std::string::npos);
}

TEST_F(ScreensPreview, HtmlShowsColoursAndEscapedGlyphs) {
  std::string out = preview(" ", hbfile::PreviewFormat::html);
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
