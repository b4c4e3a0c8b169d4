// The terminal a floor is for, read from terminfo. Apart from the rest of the floor, and
// after every other header: term.h defines names such as `columns` and `lines` as macros.

#include "bench/floor.h"

#include <curses.h>
#include <term.h>

#include <string_view>

namespace bench {

FloorTerminal floorTerminal(const std::string& term, bool sevenBit) {
  tty::TerminalType type = tty::lookUpTerminal(term.c_str(), -1);
  FloorTerminal terminal;
  terminal.backColourErase = type.capabilities.backColourErase;
  terminal.sevenBit = sevenBit;
  if (sevenBit) terminal.alternate = type.capabilities.alternate;
  int status = 0;
  if (setupterm(term.c_str(), -1, &status) != OK) return terminal;
  // Each as the floor sends it: terminfo's own string, made with its parameters.
  auto has = [](const char* name, std::string_view sent, auto... parameters) {
    const char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return false;
    const char* made = tiparm(value, parameters...);
    return made != nullptr && sent == made;
  };
  terminal.eraseLine = has("el", "\x1b[K");
  terminal.eraseCharacters = has("ech", "\x1b[12X", 12);
  // rep writes the character itself, then repeats it: the repeat alone is what follows.
  terminal.repeat = has("rep", "x\x1b[11b", 'x', 12);
  del_curterm(cur_term);
  return terminal;
}

}  // namespace bench
