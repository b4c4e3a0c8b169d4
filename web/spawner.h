#pragma once
// The session spawner: a small process that the server forks at its start, before it has
// served anything, and that starts every session.
//
// Why: a session forked from the server itself shares the server's pages copy-on-write,
// but the server goes on writing them (every handshake in flight does), and each page it
// writes turns private in every session forked before; in a burst of page loads, each
// session came to hold a copy of half the server. The spawner writes next to nothing, so
// its sessions go on sharing what they were forked with.
//
// How: the spawner keeps one process waiting, forked with CLONE_PARENT, so that every
// session is the server's own child (the server reaps it, counts it and ends it, as with
// a fork of its own, and the session's parent-death signal follows the server). The
// waiting process takes the next Handoff from the server (web/channels.h), answers it with
// its own pid, tells the spawner to fork the next one, and becomes the session. When no
// process can be forked, the spawner takes the next handoff itself and answers it with the
// error. The spawner and a waiting process end when the server closes its end of the
// channel, and the spawner when the server dies.
//
// Processes: the spawner is named "handbook-spawn" (prctl), and so is the waiting process
// until it takes its handoff; a session is named "handbook", like the server.

#include <signal.h>
#include <sys/types.h>

#include <array>
#include <optional>
#include <string_view>

#include "web/session_socket.h"

namespace web {

// The signals that end a session in order: blocked in its process from its start, and
// taken by the session from a signalfd of its own.
inline constexpr std::array<int, 3> sessionEndingSignals = {SIGTERM, SIGINT, SIGHUP};
sigset_t sessionEndingSignalSet();

inline constexpr std::string_view spawnerProcessName = "handbook-spawn";

struct Spawner {
  pid_t pid = 0;
  int channel = -1;  // the server's end, close-on-exec; closing it ends the spawner
};

// Forks the spawner with a channel of its own. `reports` is the sessions' end of the
// reports channel, handed to every session. Nothing, with errno set, when it could not.
std::optional<Spawner> startSpawner(int reports, const SessionSettings& settings);

}  // namespace web
