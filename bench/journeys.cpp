/*
 * Plays a scripted visit through a real browser::Session and records its screens as frames for the
 * benchmarks. A Student stands in as the session's front end: show works out from the screen's
 * text where the visit has got to and records a labelled frame, and waitKey picks the next key
 * from that place, so a key depends on the screen shown before it. recordJourney chooses the
 * script, runs the session to its end and only then takes the journey out. framesFile turns a
 * journey into bytes, text headers with binary cells between them.
 */
#include "bench/journeys.h"

#include <optional>
#include <stdexcept>

#include "browser/session.h"
#include "console/cp437.h"
#include "console/front_end.h"

namespace bench {

namespace {

using console::TextScreen;

enum class Place { title, generalMenu, programsMenu, page, closing };

// Looks within one row at a time, so a phrase broken across two rows is not found.
bool shows(const TextScreen& screen, std::string_view text) {
  for (int row = 1; row <= TextScreen::rows; ++row) {
    if (screen.rowCodes(row).find(text) != std::string::npos) return true;
  }
  return false;
}

// The order matters: the closing text wins over the rest, and a menu needs both its prompt and a
// visible cursor. What is left is the title until a key has been sent, and a page after that.
Place placeOf(const TextScreen& screen, bool started) {
  if (shows(screen, "THANK YOU FOR YOUR INTEREST!")) return Place::closing;
  if (screen.cursorShown() && shows(screen, "SELECT?")) {
    return shows(screen, "FOR MORE DETAILS ON A PROGRAM") ? Place::programsMenu
                                                          : Place::generalMenu;
  }
  return started ? Place::page : Place::title;
}

// Types keys as a student would, and keeps the screen after each.
class Student : public console::FrontEnd {
 public:
  // With a key budget, the student spends exactly that many keys; without, ends as soon
  // as every topic has been read.
  Student(std::string name, std::vector<int> topics, std::optional<std::size_t> keyBudget)
      : topics_(std::move(topics)), budget_(keyBudget) {
    journey_.name = std::move(name);
  }

  void show(const TextScreen& screen, const console::Whereabouts&) override {
    Place place = placeOf(screen, !journey_.keys.empty());
    // Labelled before place_ changes, because label compares the new place with the one before.
    record(screen, label(place));
    place_ = place;
  }
  // No key is ever waiting, so the session gets its keys through waitKey alone.
  std::optional<console::KeyWord> pollKey() override { return std::nullopt; }
  std::optional<console::KeyWord> waitKey(std::optional<console::Millis>) override {
    char key = next();
    journey_.keys += key;
    lastKey_ = key;
    return static_cast<console::KeyWord>(static_cast<unsigned char>(key));
  }
  void end(const TextScreen& screen, const console::Whereabouts&,
           console::SessionEnd) noexcept override {
    // The closing screen already has its frame from show; an end anywhere else adds the last
    // screen as one more.
    if (place_ != Place::closing) record(screen, "error screen");
  }
  Journey take() { return std::move(journey_); }

 private:
  void record(const TextScreen& screen, std::string label) {
    // The events are the difference between two screens' running counts, so shown_ must still hold
    // the earlier screen here.
    journey_.frames.push_back(
        {std::move(label), screen, console::eventsBetween(shown_.counts(), screen.counts())});
    shown_ = screen;
  }

  std::string label(Place now) const {
    if (journey_.frames.empty()) return "first paint";
    switch (now) {
      case Place::closing:
        return "closing screen";
      case Place::programsMenu:
      case Place::generalMenu:
        if (place_ == Place::title) return "title to menu";
        if (place_ == Place::page) return "back to a menu";
        // From menu to menu, the last key tells a submitted line from an edit: Return gives "back
        // to a menu", a digit or Backspace "echoed key".
        return lastKey_ == '\r' ? "back to a menu" : "echoed key";
      case Place::page:
        if (place_ == Place::programsMenu) return "back to the topic";
        return place_ == Place::page ? "page turn" : "topic's first page";
      case Place::title:
        break;
    }
    return "other";
  }

  char next() {
    switch (place_) {
      case Place::title:
      case Place::page:
      case Place::closing:
        return ' ';
      case Place::programsMenu:
        return '\r';  // Return alone goes back into the topic
      case Place::generalMenu:
        break;
    }
    // A number begun is finished before the budget is looked at: topic 17 goes out as 1, 7, Return
    // over three calls.
    if (!typing_.empty()) {
      char digit = typing_.front();
      typing_.erase(0, 1);
      return digit;
    }
    if (pendingEnter_) {
      pendingEnter_ = false;
      return '\r';
    }
    if (!budget_) {
      // The budget counts keys already sent, not this one. The last two are kept for leaving:
      // Return at 2 left, then a space on the closing screen at 1.
      if (topic_ >= topics_.size()) return '\r';  // to the closing screen
    } else if (std::size_t left = *budget_ - journey_.keys.size(); left <= 2) {
      return '\r';  // to the closing screen, and its key
    } else if (topic_ >= topics_.size()) {
      // Keys to spare in a fixed budget: a digit typed and taken back (^H is Backspace, as
      // the terminal sends it too), or one Backspace on the empty line, which does nothing.
      if (erasable_) {
        erasable_ = false;
        return '\b';
      }
      // An odd number to spare is made even first, since a digit and its Backspace cost two. With
      // 5 left: Backspace, 9, Backspace, then Return at 2.
      if ((left - 2) % 2 == 1) return '\b';
      erasable_ = true;
      return '9';
    }
    typing_ = std::to_string(topics_[topic_++]);
    pendingEnter_ = true;
    // typing_ now holds a digit, so this goes one call deep and returns the first one.
    return next();
  }

  Journey journey_;
  TextScreen shown_;  // the screen of the frame before
  std::vector<int> topics_;
  std::size_t topic_ = 0;
  std::optional<std::size_t> budget_;
  std::string typing_;
  bool pendingEnter_ = false;
  bool erasable_ = false;
  // Where the last screen shown was; next reads it to choose a key.
  Place place_ = Place::title;
  char lastKey_ = 0;
};

}  // namespace

Journey recordJourney(const std::string& handbook, const std::string& name) {
  std::vector<int> topics;
  std::optional<std::size_t> budget;
  if (name == "walk") {
    for (int topic = 1; topic <= 17; ++topic) topics.push_back(topic);
  } else if (name == "session") {
    topics = {17, 3};  // a short topic, then a longer one; the budget ends it
    budget = 20;
  } else if (name == "error") {
    topics = {40000};
  } else {
    throw std::invalid_argument("no journey " + name);
  }
  Student student(name, topics, budget);
  browser::Session session(student, {handbook, {}});
  session.run();
  Journey journey = student.take();
  // Spaces on pages and topic digits are sent without checking the budget, so a handbook with
  // longer topics can miss the count; that stops the run here.
  if (budget && journey.keys.size() != *budget) {
    throw std::runtime_error("the session took " + std::to_string(journey.keys.size()) +
                             " keys, not " + std::to_string(*budget));
  }
  return journey;
}

std::string framesFile(const Journey& journey) {
  std::string out;
  for (const RecordedFrame& frame : journey.frames) {
    const TextScreen& screen = frame.screen;
    out += "frame " + std::to_string(frame.events.scrolls) + " " +
           std::to_string(frame.events.cleared ? 1 : 0) + " " + std::to_string(screen.cursorRow()) +
           " " + std::to_string(screen.cursorColumn()) + " " +
           std::to_string(screen.cursorShown() ? 1 : 0) + "\n";
    for (int row = 1; row <= TextScreen::rows; ++row) {
      for (int column = 1; column <= TextScreen::columns; ++column) {
        const console::Cell& cell = screen.cell(row, column);
        // Each cell takes five bytes: the glyph's code point, lowest byte first, then the
        // attribute. U+2500 goes out as 00 25 00 00. Nothing separates rows or frames, so a reader
        // must count cells.
        char32_t glyph = console::cp437Glyph(cell.code);
        for (int shift = 0; shift < 32; shift += 8)
          out += static_cast<char>((glyph >> shift) & 0xFF);
        out += static_cast<char>(cell.attribute);
      }
    }
  }
  return out;
}

}  // namespace bench
