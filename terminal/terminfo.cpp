#include "terminal/terminfo.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstring>
#include <exception>
#include <utility>

// Last: curses.h and term.h define macros named after capabilities (columns, lines, ...).
#include <curses.h>
#include <term.h>

namespace tty {

namespace {

// tputs hands its output to a plain function, one byte at a time.
std::string* tputsOut = nullptr;
int collectByte(int byte) {
  tputsOut->push_back(static_cast<char>(byte));
  return byte;
}

// A string capability of the entry; none when it is absent, cancelled or not a string.
const char* stringCapability(const char* name) {
  char* value = tigetstr(name);
  return value == reinterpret_cast<char*>(-1) ? nullptr : value;
}

// A terminfo string as it is sent: padding is taken out by tputs, which knows how.
std::string sentBytes(const char* value) {
  std::string sent;
  tputsOut = &sent;
  tputs(value, 1, collectByte);
  tputsOut = nullptr;
  return sent;
}

// A string capability as it is sent.
std::string capability(const char* name) {
  const char* value = stringCapability(name);
  return value == nullptr ? std::string() : sentBytes(value);
}

bool sevenBit(std::string_view bytes) {
  for (char byte : bytes) {
    if (static_cast<unsigned char>(byte) >= 0x80 || byte == '\0') return false;
  }
  return true;
}

// The program sends ANSI cursor positioning (CSI row ; column H) whatever TERM is, so the
// terminal's own form must be that one.
bool ansiCursorAddressing(const char* cup) {
  const char* placed = tiparm(cup, 4, 9);
  return placed != nullptr && std::strncmp(placed, "\x1b[5;10H", 7) == 0;
}

std::string quoted(const std::string& name) { return "'" + name + "'"; }

// Whether the entry's capability, made with these parameters and sent as tputs sends it
// (padding taken out), is exactly `ansi`: the form the composer writes itself.
template <typename... Parameters>
bool sendsAnsi(const char* name, std::string_view ansi, Parameters... parameters) {
  const char* value = stringCapability(name);
  if (value == nullptr) return false;
  const char* made = tiparm(value, parameters...);
  return made != nullptr && sentBytes(made) == ansi;
}

}  // namespace

AlternateCharset alternateCharset(std::string_view enter, std::string_view leave,
                                  std::string_view enable, std::string_view acsc) {
  AlternateCharset set;
  if (enter.empty() || leave.empty() || !sevenBit(enter) || !sevenBit(leave) || !sevenBit(enable)) {
    return set;
  }
  set.enter = enter;
  set.leave = leave;
  set.enable = enable;
  for (std::size_t i = 0; i + 1 < acsc.size(); i += 2) {
    auto graphic = static_cast<unsigned char>(acsc[i]);
    auto shown = static_cast<unsigned char>(acsc[i + 1]);
    if (graphic < 0x80 && shown > 0x20 && shown < 0x7f) {
      set.glyphs[graphic] = static_cast<char>(shown);
    }
  }
  return set;
}

namespace {

TerminalType lookUpHere(const char* term, int fd) {
  TerminalType type;
  if (term == nullptr || *term == '\0') {
    type.unusable =
        "TERM is not set, so the type of this terminal is unknown; set it to the terminal's "
        "type (for example TERM=xterm-256color)";
    return type;
  }
  type.name = term;
  int status = 0;
  if (setupterm(term, fd, &status) != OK) {
    // 1: found, but a hard-copy terminal; 0 or -1: not in the database, or no database.
    if (status == 1) {
      type.known = true;
      type.unusable = "the terminal type " + quoted(type.name) +
                      " is a hard-copy terminal; this program needs a screen";
    }
    return type;
  }
  type.known = true;
  if (const char* cup = stringCapability("cup"); cup == nullptr) {
    type.unusable = "the terminal type " + quoted(type.name) +
                    " cannot move its cursor, which this full-screen program needs";
  } else if (!ansiCursorAddressing(cup)) {
    type.unusable = "the terminal type " + quoted(type.name) +
                    " does not take the ANSI cursor movement this program sends";
  }
  Capabilities& caps = type.capabilities;
  int colours = tigetnum("colors");
  caps.colours = colours > 0 ? colours : 8;
  caps.backColourErase = tigetflag("bce") > 0;
  const char* acsc = stringCapability("acsc");
  caps.alternate = alternateCharset(capability("smacs"), capability("rmacs"), capability("enacs"),
                                    acsc != nullptr ? acsc : "");
  caps.eraseLine = sendsAnsi("el", "\x1b[K");
  caps.eraseCharacters = sendsAnsi("ech", "\x1b[12X", 12);
  // rep writes the glyph itself, then repeats it: the repeat is what follows the glyph.
  caps.repeat = sendsAnsi("rep", "x\x1b[11b", 'x', 12);
  del_curterm(cur_term);
  return type;
}

struct LookUp {
  const char* term;
  int fd;
  TerminalType type;
  std::exception_ptr fault;
};

void* lookUpOnItsStack(void* argument) {
  auto* lookUp = static_cast<LookUp*>(argument);
  try {
    lookUp->type = lookUpHere(lookUp->term, lookUp->fd);
  } catch (...) {
    lookUp->fault = std::current_exception();
  }
  return nullptr;
}

}  // namespace

// setupterm reads the entry into a buffer of 32 kB on the stack, and the entry it keeps is
// freed again once the answer is in. Run on the main stack, those pages would stay with
// the process for good, in every one of many sessions; on a stack of its own that is given
// back, with the heap's free pages given back too, they cost nothing after.
TerminalType lookUpTerminal(const char* term, int fd) {
  constexpr std::size_t kStackSize = 256 * 1024;
  constexpr std::size_t kGuard = 64 * 1024;  // no access below the stack: an overflow faults
  void* mapping = ::mmap(nullptr, kGuard + kStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return lookUpHere(term, fd);
  if (::mprotect(mapping, kGuard, PROT_NONE) != 0) {
    ::munmap(mapping, kGuard + kStackSize);
    return lookUpHere(term, fd);
  }
  void* stack = static_cast<char*>(mapping) + kGuard;
  LookUp lookUp{term, fd, {}, {}};
  bool started = false;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) == 0) {
    pthread_t thread;
    started = ::pthread_attr_setstack(&attributes, stack, kStackSize) == 0 &&
              ::pthread_create(&thread, &attributes, lookUpOnItsStack, &lookUp) == 0;
    ::pthread_attr_destroy(&attributes);
    if (started) ::pthread_join(thread, nullptr);
  }
  ::munmap(mapping, kGuard + kStackSize);
  ::malloc_trim(0);
  if (!started) return lookUpHere(term, fd);
  if (lookUp.fault) std::rethrow_exception(lookUp.fault);
  return std::move(lookUp.type);
}

}  // namespace tty
