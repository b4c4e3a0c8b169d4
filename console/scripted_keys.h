#pragma once
// A front end whose keys are given in advance: previews and tests drive the real program
// with it. Each key comes at a wait of its own, as from a student who looks at every
// screen before typing: none is ever typed ahead, so every wait shows. When none is left,
// no key can come any more.

#include <deque>
#include <optional>
#include <string_view>

#include "console/front_end.h"

namespace console {

class ScriptedKeys : public FrontEnd {
 public:
  ScriptedKeys() = default;
  explicit ScriptedKeys(std::deque<KeyWord> keys) : keys_(std::move(keys)) {}

  void push(KeyWord key) { keys_.push_back(key); }
  // Each byte of text becomes a character key; "\r" is Enter.
  void type(std::string_view text);
  std::size_t remaining() const { return keys_.size(); }
  std::optional<KeyWord> peek() const {
    return keys_.empty() ? std::nullopt : std::optional<KeyWord>(keys_.front());
  }

  // Shows nothing; previews and tests look at the screen here.
  void show(const TextScreen&, const Whereabouts&) override {}
  // None: the next key comes at the wait.
  std::optional<KeyWord> pollKey() override { return std::nullopt; }
  // The next key, at once: a script never keeps a session idle. InputEnded when none is left.
  std::optional<KeyWord> waitKey(std::optional<Millis> limit) override;
  void end(const TextScreen&, const Whereabouts&, SessionEnd) noexcept override {}

 private:
  std::deque<KeyWord> keys_;
};

}  // namespace console
