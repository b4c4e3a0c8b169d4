/*
 * Builds a one-line description of a place by switching on its kind; only the fields that kind
 * uses are read, and only the title needs converting from code page 437.
 */
#include "console/whereabouts.h"

#include "console/cp437.h"

namespace console {

namespace {

std::string_view menuName(Whereabouts::Menu menu) {
  switch (menu) {
    case Whereabouts::Menu::generalTopics:
      return "General topics";
    case Whereabouts::Menu::degreePrograms:
      return "Degree programs";
    case Whereabouts::Menu::none:
      break;
  }
  return "No menu";
}

std::string utf8(std::string_view cp437) {
  std::string out;
  // The cast keeps bytes above 127 from turning negative where char is signed.
  for (char byte : cp437) out += cp437Utf8(static_cast<std::uint8_t>(byte));
  return out;
}

}  // namespace

std::string describe(const Whereabouts& place) {
  using Kind = Whereabouts::Kind;
  switch (place.kind) {
    case Kind::titlePage:
      return "Title page";
    case Kind::menu:
      return std::string(menuName(place.menu));
    case Kind::choiceError:
      return std::string(menuName(place.menu)) + ": choice out of range";
    case Kind::reading:
      // Any menu but degreePrograms, none included, reads as "Topic".
      return (place.menu == Whereabouts::Menu::degreePrograms ? "Program " : "Topic ") +
             std::to_string(place.number) + ": " + utf8(place.title) + ", page " +
             std::to_string(place.page);
    case Kind::closing:
      return "Closing screen";
    case Kind::runTimeError:
      return "Run-time error " + std::to_string(place.errorCode);
  }
  // Reached only when kind holds no named enumerator, since every case returns.
  return {};
}

}  // namespace console
