#pragma once
// The embedded engine in a mode that lets several processes open one database
// file at once.
//
// Firebird's default ServerMode (Super) locks a database to the first process
// that opens it through the embedded engine, so the window, the command line and
// any other program built on the layer could not work on the same local file
// together. With ServerMode = SuperClassic they can: each process runs its own
// engine and they coordinate through the engine's lock files. The mode is a
// setting of the engine's firebird.conf, which belongs to the system; instead of
// changing it, each user gets a private Firebird root folder that borrows
// everything from the installed one except a firebird.conf that adds the mode,
// and the FIREBIRD environment variable points the client library to it before
// the library is loaded. A FIREBIRD that is already set is left as it is.

#include <string>

namespace qv {

class TEmbeddedEngine {
public:
    // Makes the private root and sets FIREBIRD to it, once per process; called by
    // the client library's loader before it loads the library. Returns the root
    // in use, empty when none was set up (FIREBIRD given, no installed Firebird
    // found, or the folder could not be written: the engine keeps its own mode).
    static std::string PrepareSharedRoot();

    // The private root of this user: $XDG_DATA_HOME (or ~/.local/share) followed
    // by /IBQuenvale/firebird; empty without a home folder.
    static std::string RootFolder();
    // The installed Firebird root that holds firebird.conf, intl and plugins;
    // empty when none is found.
    static std::string SystemRoot();
    // Writes the private root into folder: links to every entry of systemRoot
    // but firebird.conf and the character-set library (a copy: the engine will
    // not load it through a link), and a firebird.conf holding the installed
    // one's settings with ServerMode = SuperClassic. Returns an error text,
    // empty on success.
    static std::string WriteRoot(const std::string& folder, const std::string& systemRoot);

    // For an attach refused because another process holds the file in a mode
    // that does not share it: a text that says so and names the ways out, with
    // the engine's message under it. Empty for any other message.
    static std::string SharingConflictText(const std::string& message, const std::string& database);
};

} // namespace qv
