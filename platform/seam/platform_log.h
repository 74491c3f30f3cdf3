// Diagnostics of the platform: one line on stderr, always starting with "libbinder_ndk: ".
//
// Used for what a developer must be told and the API cannot report (a refused peer, a name
// served by another process, a device that cannot be used). Threads: any thread; a line is one
// write, so lines of several threads do not mix.
#pragma once

namespace binder_host {

// printf-style; the newline is added.
[[gnu::format(printf, 1, 2)]] void logLine(const char* format, ...);

}  // namespace binder_host
