#pragma once
// Where the student is: told to the front end with every screen it shows, and with the
// final screen at the end, so that a front end can say in words what the grid shows (a
// page title, a reading view, announcements, a log line) without ever reading the grid.
//
// A plain value. The browser fills it from its own state at each step, before the wait
// that shows it; the console carries it to the front end unread, which is why it is
// declared here, below the browser. A front end that has no use for it ignores it; one
// that keeps it keeps a copy.
//
// Each kind gives meaning to some of the fields; the others keep their defaults:
//
//   kind          menu                    entries        number, title      page   error
//   titlePage     -                       -              -                  -      -
//   menu          which one               as listed      -                  -      -
//   choiceError   whose choice it was     -              -                  -      -
//   reading       the menu it was chosen  -              as listed there    from 1 -
//                 from
//   closing       -                       -              -                  -      -
//   runTimeError  -                       -              -                  -      its code
//
// `reading` covers a topic of the general-topics menu and a program of the degree-programs
// menu alike. Its page follows what the screen shows: 1 on the text's first screen, and
// one more on each new screen of it: after each page marker, and after going back from
// the degree-programs menu with 0, where the text goes on over what the menu left (the
// lines of the page before are gone, though the screen was not cleared). A program chosen
// there starts at its own page 1.
//
// Numbers and titles are those the menus show: the entry's number in its menu (1 for the
// first) and its title as written to the grid, in code page 437.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace console {

struct Whereabouts {
  enum class Kind : std::uint8_t {
    titlePage,     // the title page, waiting for any key; also where a session starts
    menu,          // a menu, waiting for a choice to be typed
    choiceError,   // the error screen after a choice out of range, waiting for any key
    reading,       // a page of a topic or program, waiting for any key
    closing,       // the closing screen, waiting for its key, and after it
    runTimeError,  // the session ended with a run-time error, reported on the screen
  };
  enum class Menu : std::uint8_t { none, generalTopics, degreePrograms };
  struct Entry {
    int number = 0;
    std::string title;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  Kind kind = Kind::titlePage;
  Menu menu = Menu::none;
  std::vector<Entry> entries;
  int number = 0;
  std::string title;
  int page = 0;
  int errorCode = 0;

  static Whereabouts titlePage() { return {}; }
  static Whereabouts menuOf(Menu menu, std::vector<Entry> entries) {
    return {Kind::menu, menu, std::move(entries), 0, {}, 0, 0};
  }
  static Whereabouts choiceErrorIn(Menu menu) { return {Kind::choiceError, menu, {}, 0, {}, 0, 0}; }
  static Whereabouts reading(Menu from, int number, std::string title, int page) {
    return {Kind::reading, from, {}, number, std::move(title), page, 0};
  }
  static Whereabouts closing() { return {Kind::closing, Menu::none, {}, 0, {}, 0, 0}; }
  static Whereabouts runTimeError(int code) {
    return {Kind::runTimeError, Menu::none, {}, 0, {}, 0, code};
  }

  friend bool operator==(const Whereabouts&, const Whereabouts&) = default;
};

// One line in UTF-8 that says where the student is, for a page title, a plain display or
// a log: "Title page", "General topics", "Degree programs", "Topic 17: TUITION AND FEES
// FOR 1990-91, page 1", "Program 1: GENERAL STUDIES, page 2", "General topics: choice out
// of range", "Closing screen", "Run-time error 63".
std::string describe(const Whereabouts& place);

}  // namespace console
